# Wine for the Windows programs and tests: a prefix of the caller's own,
# headless unless the caller keeps DISPLAY, with WenQuanYi Micro Hei among
# its fonts so that the Chinese window shows its texts (Windows itself
# brings Microsoft YaHei). Wine names the Unix files in the Unix locale's
# encoding: UTF-8, or a Windows name outside ASCII cannot be created.
# Sourced; ktv_wine_prefix FOLDER.
ktv_wine_prefix() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
  # A new prefix is finished only when its first Wine has ended: wineboot
  # returns while that first boot still runs, and a program started then
  # meets two service managers, each with its own list of services (a
  # service one creates, the other does not know). Waiting for the
  # wineserver to end also writes the registry to disk.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
  fi
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  [ -f "$fonts/wqy-microhei.ttc" ] || cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
}
