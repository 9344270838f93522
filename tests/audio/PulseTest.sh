# What the sound-path tests share, sourced by them (not run): a PulseAudio
# server of the test's own (its own runtime folder, socket and HOME, so no
# other server or user is reached), ALSA device names of the test's own
# through that server (PortAudio finds them by name, which routes each
# stream where the test means it to go), the audible virtual box, a preset
# patched byte by byte, and every process the test started ended by its id.
#
#   pt_setup NAME            the folder $dir, the environment, the traps
#   pt_pulse < LINES         the server with these default.pa lines
#   pt_devices < LINES       $HOME/.asoundrc
#   pt_box BOX NAME ARGS...  the audible box, once it plays and answers
#   pt_patch FILE AT V...    bytes into a .dap preset, its checksum made right
#   pt_stop PID              ends a process, waiting up to 5 s
#   fail TEXT                says why, with the logs' tails, and exits 1

pt_pids=()

pt_stop() {
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
}

pt_cleanup() {
  local i
  # The newest first: the box before the server it plays through.
  for ((i = ${#pt_pids[@]} - 1; i >= 0; i--)); do pt_stop "${pt_pids[$i]}"; done
  [ -n "${KTV_KEEP:-}" ] && echo "kept: $dir" || rm -rf "$dir"
}

fail() {
  echo "FAIL: $*"
  local f
  for f in "$dir"/*.log "$dir"/*.err; do [ -s "$f" ] && { echo "--- $f"; tail -15 "$f"; }; done
  exit 1
}

pt_setup() { # NAME
  dir=$(mktemp -d "/tmp/$1.XXXXXX")
  trap pt_cleanup EXIT
  trap "exit 1" INT TERM
  mkdir -p "$dir/runtime" "$dir/home" "$dir/state" "$dir/data"
  chmod 700 "$dir/runtime"
  export XDG_RUNTIME_DIR=$dir/runtime XDG_DATA_HOME=$dir/data PULSE_RUNTIME_PATH=$dir/runtime/pulse
  export PULSE_STATE_PATH=$dir/state HOME=$dir/home PULSE_SERVER=unix:$dir/runtime/native
}

pt_pulse() { # < default.pa lines
  {
    printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' "$dir/runtime/native"
    cat
  } >"$dir/default.pa"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=true --use-pid-file=false \
    --system=false -n -F "$dir/default.pa" --log-target=stderr >"$dir/pulse.log" 2>&1 &
  pt_pids+=($!)
  local server=$!
  for _ in $(seq 300); do
    [ -S "$dir/runtime/native" ] && pactl info >/dev/null 2>&1 && return 0
    kill -0 "$server" 2>/dev/null || fail "the PulseAudio server did not start"
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || fail "the PulseAudio server did not answer"
}

pt_devices() { # < .asoundrc lines
  cat >"$HOME/.asoundrc"
}

pt_box() { # BOX NAME ARGS...: sets $box
  local bin=$1 name=$2
  shift 2
  "$bin" --help 2>&1 | grep -q -- '--audio' || fail "$bin has no --audio: the audible virtual box is missing"
  "$bin" --name "$name" --audio "$@" >"$dir/box.log" 2>&1 &
  box=$!
  pt_pids+=($box)
  for _ in $(seq 300); do
    grep -q "^sound from" "$dir/box.log" 2>/dev/null && "$cli" list 2>/dev/null | grep -q "$name" && return 0
    kill -0 "$box" 2>/dev/null || fail "the audible box did not start"
    sleep 0.1
  done
  fail "the audible box did not start its sound or does not answer"
}

pt_patch() { # FILE OFFSET VALUE...
  local file=$1 at=$2 v sum
  shift 2
  for v in "$@"; do
    printf "$(printf '\\x%02x' "$v")" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
    at=$((at + 1))
  done
  sum=$(od -An -v -t u1 -j 1 -N 462 "$file" | tr -s ' ' '\n' | awk 'NF { s += $1 } END { print s % 256 }')
  printf "$(printf '\\x%02x' "$sum")" | dd of="$file" bs=1 seek=463 conv=notrunc status=none
}
