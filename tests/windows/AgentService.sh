#!/usr/bin/env bash
# ktvtune-agent.exe as a Windows service under Wine, against a Mosquitto on
# the Linux side: the service installs, starts, connects to the broker over
# TLS, serves a virtual box (ktvtune-box.exe) to a technician's Linux CLI,
# logs under %ProgramData%, stops (the room shows offline) and is removed
# cleanly. Then the installer's "This PC is a room PC" option: a silent
# install with /ROOMPC and /VENUE=FILE sets the service up from the room's
# agent file alone and it comes online; the uninstaller removes it.
# The installer is built here from the same installer.nsi with only the
# agent and the files the installer itself needs (the window's Qt libraries
# are not needed for this option); without makensis that part is skipped.
#
# AgentService.sh LINUX_BUILD WINDOWS_BUILD SOURCE  (its own Wine prefix)
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
source "$src/scripts/windows-wine.sh"
# The time each step took, for the documentation's figures.
t0=$(date +%s.%N)
took() { # WHAT
  local t1
  t1=$(date +%s.%N)
  awk -v what="$1" -v a="$t0" -v b="$t1" 'BEGIN { printf "%-44s %5.1f s\n", what, b - a }'
  t0=$t1
}
wine=/usr/lib/wine/wine64
cli=$linux/src/tools/cli/ktvtune-cli
agent=$windows/src/tools/agent/ktvtune-agent.exe
box=$windows/src/tools/box/ktvtune-box.exe
unset DISPLAY
work=$(mktemp -d "${TMPDIR:-/tmp}/ktvtune-agent-service.XXXXXX")
broker=""
boxpid=""
cleanup() {
  [ -z "$boxpid" ] || kill "$boxpid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -z "$broker" ] || kill "$broker" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/box.log "$work"/prefix/drive_c/ProgramData/KTVTune/agent/*.log "$work"/broker.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
# The prefix is the test's own: it installs services, and ends its own Wine.
ktv_wine_prefix "$work/prefix"
winpath() { $wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# A Windows program in the foreground, bounded in time.
win() { timeout 120 $wine "$@"; }

took "a new Wine prefix"

# The venue and its broker on 127.0.0.1.
port=""
while [ -z "$port" ]; do
  p=$(shuf -i 20000-60000 -n 1)
  (: >/dev/tcp/127.0.0.1/"$p") 2>/dev/null || port=$p
done
"$cli" venue init "$work/venue" --host 127.0.0.1 --port "$port" --bind 127.0.0.1 >/dev/null
{ [ "$(id -u)" != 0 ] || echo "user root"; cat "$work/venue/broker/mosquitto.conf"; } >"$work/venue/broker/test.conf"
mosquitto -c "$work/venue/broker/test.conf" >"$work/broker.log" 2>&1 &
broker=$!
for _ in $(seq 100); do (: >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
"$cli" venue add-user "$work/venue" agent-R1 --role agent --room R1 >/dev/null
"$cli" venue add-user "$work/venue" agent-R2 --role agent --room R2 >/dev/null
tech=$work/venue/users/technician.venue
# Whether the venue list shows ROOM in STATE within 60 s.
room_is() { # ROOM STATE
  for _ in $(seq 120); do
    "$cli" --venue "$tech" --room "$1" venue list 2>/dev/null | grep -q "^$1	$2	" && return 0
    sleep 0.5
  done
  return 1
}
requests() { grep -c ' #' "$work/box.log" || true; }

# A virtual box, as a room PC's box.
$wine "$box" --name r1 >"$work/box.log" 2>&1 &
boxpid=$!
for _ in $(seq 200); do grep -q "listening on" "$work/box.log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$work/box.log" || fail "the virtual box did not start"
took "the broker and a virtual box started"
device='VIRTUAL\VID_2B5E&PID_61D3\box-r1.sock'

# Install, start: online, with its box.
win "$agent" service install --venue "$(winpath "$work/venue/users/agent-R1.venue")" --room R1 --device "$device" \
  >"$work/out" 2>&1 || fail "service install: $(cat "$work/out")"
grep -q "installed service KTVTuneAgent-R1" "$work/out" || fail "service install said: $(cat "$work/out")"
took "service install"
# Wine's own sc.exe, asking the same service manager, sees it.
win sc query KTVTuneAgent-R1 >"$work/out" 2>&1 || fail "sc query does not see the installed service: $(cat "$work/out")"
grep -q "STOPPED" "$work/out" || fail "sc query said: $(cat "$work/out")"
win "$agent" service install --room R1 >"$work/out" 2>&1 && fail "a second install of the same service succeeded: $(cat "$work/out")"
grep -q "installed already" "$work/out" || fail "a second install said: $(cat "$work/out")"
win "$agent" service start --room R1 >"$work/out" 2>&1 || fail "service start: $(cat "$work/out")"
room_is R1 online || fail "room R1 did not come online with its box"
took "service start, until the room is online"
# A technician on Linux reaches the box through the service.
before=$(requests)
"$cli" --venue "$tech" --room R1 store 2 >"$work/out" 2>&1 || fail "store through the agent: $(cat "$work/out")"
[ "$(requests)" -gt "$before" ] || fail "the box got no request from the agent"
log="$WINEPREFIX/drive_c/ProgramData/KTVTune/agent/KTVTuneAgent-R1.log"
grep -q "room R1: online" "$log" || fail "the service's log under ProgramData does not say it came online"
took "a request through the service to the box"

# Stop: offline; remove: gone.
win "$agent" service stop --room R1 >"$work/out" 2>&1 || fail "service stop: $(cat "$work/out")"
room_is R1 offline || fail "room R1 did not show offline after the service stopped"
took "service stop, until the room is offline"
win "$agent" service remove --room R1 >"$work/out" 2>&1 || fail "service remove: $(cat "$work/out")"
grep -q "removed service KTVTuneAgent-R1" "$work/out" || fail "service remove said: $(cat "$work/out")"
took "service remove"
win sc query KTVTuneAgent-R1 >"$work/out" 2>&1 && fail "sc query still sees the removed service: $(cat "$work/out")"
win "$agent" service start --room R1 >"$work/out" 2>&1 && fail "a removed service started"
grep -q "is not installed" "$work/out" || fail "starting a removed service said: $(cat "$work/out")"
# Only the service manager runs 'service run'.
win "$agent" service run >"$work/out" 2>&1 && fail "'service run' outside the service manager succeeded"
echo "service: installed, started, served the box, stopped and removed"

# The installer's room-PC option.
if ! command -v makensis >/dev/null; then
  echo "makensis not found (install nsis): the installer's room-PC option is not checked"
  echo PASS
  exit 0
fi
stage=$work/stage
mkdir -p "$stage"
if [ -f "$windows/packaging/ktvtune.ico" ]; then
  cp "$windows/packaging/ktvtune.ico" "$stage/"
else
  rsvg-convert -w 32 -h 32 "$src/packaging/ktvtune.svg" >"$work/icon.png"
  icotool -c "$work/icon.png" -o "$stage/ktvtune.ico"
fi
sed 's/$/\r/' "$src/COPYING" >"$stage/COPYING.txt"
printf 'SetOutPath "$INSTDIR"\nFile "%s"\n' "$stage/COPYING.txt" >"$work/files.nsh"
printf 'Delete "$INSTDIR\\COPYING.txt"\n' >"$work/unfiles.nsh"
# Compressed quickly: the test is about what the installer does.
makensis -V2 "-XSetCompressor /FINAL zlib" -DVERSION=0.0.0 -DSTAGE="$stage" -DFILES="$work/files.nsh" -DUNFILES="$work/unfiles.nsh" \
  -DOUTFILE="$work/ktvtune-setup.exe" -DAGENT="$agent" "$src/packaging/windows/installer.nsi" >"$work/out" 2>&1 ||
  fail "makensis: $(cat "$work/out")"
took "makensis of the agent-only installer"
# The box of room R2 under the default name the agent picks (the first box).
win "$work/ktvtune-setup.exe" /S /ROOMPC "/VENUE=$(winpath "$work/venue/users/agent-R2.venue")" ||
  fail "the silent install with /ROOMPC failed"
agent_dir="$WINEPREFIX/drive_c/Program Files/KTV Tune Agent"
[ -f "$agent_dir/ktvtune-agent.exe" ] || fail "the installer did not put the agent in Program Files"
[ -f "$WINEPREFIX/drive_c/ProgramData/KTVTune/agent.venue" ] || fail "the installer did not put the agent file in place"
room_is R2 online || fail "the installed service did not bring room R2 online"
took "silent install with /ROOMPC, until online"
win sc query KTVTuneAgent >"$work/out" 2>&1 || fail "sc query does not see the installer's service: $(cat "$work/out")"
uninstaller=$(find "$WINEPREFIX/drive_c/users" -path '*Programs/KTV Tune/uninstall.exe' | head -n 1)
[ -n "$uninstaller" ] || fail "no uninstaller"
win "$uninstaller" /S || fail "the silent uninstall failed"
for _ in $(seq 100); do [ ! -f "$agent_dir/ktvtune-agent.exe" ] && break; sleep 0.2; done
[ ! -e "$agent_dir" ] || fail "the uninstaller left $agent_dir"
room_is R2 offline || fail "room R2 is still online after the uninstaller"
took "silent uninstall, until offline and removed"
win "$agent" service stop >"$work/out" 2>&1 && fail "the service is still installed after the uninstaller"
grep -q "is not installed" "$work/out" || fail "after the uninstaller the service manager said: $(cat "$work/out")"
win sc query KTVTuneAgent >"$work/out" 2>&1 && fail "sc query still sees the service after the uninstaller: $(cat "$work/out")"
echo "installer: the room-PC option installed the service and the uninstaller removed it"
echo PASS
