; The Windows installer: KTVTune-VERSION-setup.exe. Installs for the current
; user (no administrator rights) into their own programs folder, with a
; Start-menu entry and an uninstaller that removes exactly what was
; installed. scripts/windows-package.sh passes:
;   VERSION  the program's version
;   STAGE    the folder holding the files to install
;   FILES    an include with the File lines (made from STAGE)
;   UNFILES  an include with the matching Delete and RMDir lines
;   OUTFILE  the installer to write
;   AGENT    (optional) ktvtune-agent.exe, for the "This PC is a room PC"
;            option: the room agent as a Windows service
; 64-bit like the programs it installs (and runnable by a 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "KTV Tune"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KTVTune"
!define SETTINGS_KEY "Software\KTVTune"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!define MUI_ICON "${STAGE}/ktvtune.ico"
!define MUI_UNICON "${STAGE}/ktvtune.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\ktvtune.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/COPYING.txt"
!ifdef AGENT
!insertmacro MUI_PAGE_COMPONENTS
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "KTV Tune" SecMain
  SectionIn RO
  SetShellVarContext current
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ktvtune.exe" "" "$INSTDIR\ktvtune.ico" 0
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ktvtune.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!ifdef AGENT
; The room agent: a Windows service that serves this PC's box to the venue.
; It runs as the system, so its program goes where only administrators
; write, and it is set up only when the installer runs as one. It waits for
; the room's agent file at %ProgramData%\KTVTune\agent.venue, which
; /VENUE=FILE on the installer's command line puts there; /ROOMPC chooses
; this option in a silent install.
!define AGENT_DIR "$PROGRAMFILES64\KTV Tune Agent"
Section /o "This PC is a room PC" SecAgent
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONEXCLAMATION "The room agent is a Windows service: run the installer as an administrator to set it up." /SD IDOK
    Return
  ${EndIf}
  SetOutPath "${AGENT_DIR}"
  File "${AGENT}"
  SetShellVarContext all
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/VENUE=" $R1
  ${IfNot} ${Errors}
    CreateDirectory "$APPDATA\KTVTune"
    CopyFiles /SILENT "$R1" "$APPDATA\KTVTune\agent.venue"
  ${EndIf}
  SetShellVarContext current
  nsExec::ExecToLog '"${AGENT_DIR}\ktvtune-agent.exe" service install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The room agent's service could not be installed." /SD IDOK
    Return
  ${EndIf}
  nsExec::ExecToLog '"${AGENT_DIR}\ktvtune-agent.exe" service start'
  Pop $0
  WriteRegStr HKCU "${SETTINGS_KEY}" "RoomAgent" "${AGENT_DIR}"
SectionEnd

LangString DESC_SecMain 1033 "The tuning program, the CLI and the virtual box."
LangString DESC_SecMain 2052 "调音程序、命令行工具和虚拟设备。"
LangString DESC_SecAgent 1033 "This PC is a room PC: the room agent serves its box to the venue (a Windows service; needs an administrator)."
LangString DESC_SecAgent 2052 "此电脑为包房电脑：包房代理将本机设备提供给场所（Windows 服务，需要管理员权限）。"
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAgent} $(DESC_SecAgent)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ROOMPC" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAgent} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
!endif

Section "Uninstall"
  SetShellVarContext current
  ; The room agent's service first, then its program.
  ReadRegStr $0 HKCU "${SETTINGS_KEY}" "RoomAgent"
  ${If} $0 != ""
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONEXCLAMATION "This PC is a room PC: run the uninstaller as an administrator to remove the room agent's service." /SD IDOK
      Abort
    ${EndIf}
    nsExec::ExecToLog '"$0\ktvtune-agent.exe" service remove'
    Pop $1
    ; The service's process ends just after it reports itself stopped.
    StrCpy $2 0
    ${Do}
      ClearErrors
      Delete "$0\ktvtune-agent.exe"
      ${IfNot} ${Errors}
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
      ${If} $2 >= 20
        Delete /REBOOTOK "$0\ktvtune-agent.exe"
        ${ExitDo}
      ${EndIf}
      Sleep 250
    ${Loop}
    RMDir "$0"
  ${EndIf}
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: what the user put there stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
