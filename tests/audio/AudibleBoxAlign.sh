#!/bin/bash
# The audible virtual box through the real sound path without a sound card,
# and 'align' through it. A PulseAudio server of the test's own holds one
# stereo null sink, "boxin", and two remap sinks into its channels; ALSA
# devices of the test's own (in its own HOME) play and record through them:
#   sweepout  the measurement's sweep, into boxin's right channel;
#   pulse     for the box, one device both ways (one duplex stream): from
#             boxin's monitor, left the microphone (the room's return, kept
#             out by a microphone volume of 0) and right the music (the
#             sweep); to the box's lines folded to stereo, summed into
#             boxin's left channel: the measuring microphone;
#   meter     boxin's monitor again, for the measurement: the microphone on
#             channel 1 and the sweep looped back on channel 2 in one
#             stream, so the loopback times every take whatever the
#             server's latency.
# For three sets of line delays held by the box, 'align --dry-run' finds
# every line arriving as late as its delay says, to a sample at 44.1 kHz
# (a line not muted while another is measured would spoil that); then
# 'align' on the last set gives every line the same arrival.
# Usage: AudibleBoxAlign.sh KTVTUNE-CLI KTVTUNE-BOX
set -u
cli=$1 boxbin=$2
dir=$(mktemp -d /tmp/ktv-align.XXXXXX)
server="" box=""
stop() { # PID: ends it, waiting up to 5 s
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
}
cleanup() {
  stop "$box"
  stop "$server"
  rm -rf "$dir"
}
trap cleanup EXIT
trap "exit 1" INT TERM
fail() { echo "FAIL: $*"; [ -f "$dir/box.log" ] && tail -5 "$dir/box.log"; [ -f "$dir/pulse.log" ] && tail -5 "$dir/pulse.log"; exit 1; }

mkdir -p "$dir/runtime" "$dir/home" "$dir/state"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR=$dir/runtime PULSE_RUNTIME_PATH=$dir/runtime/pulse PULSE_STATE_PATH=$dir/state
export HOME=$dir/home PULSE_SERVER=unix:$dir/runtime/native
{
  printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' "$dir/runtime/native"
  printf 'load-module module-null-sink sink_name=boxin rate=48000 channels=2 channel_map=front-left,front-right format=float32le\n'
  # The sweep into the right channel only; the box's two channels summed into the left.
  printf 'load-module module-remap-sink sink_name=sweepsink master=boxin channels=1 channel_map=mono master_channel_map=front-right remix=no\n'
  printf 'load-module module-remap-sink sink_name=roomsink master=boxin channels=2 channel_map=front-left,front-right master_channel_map=front-left,front-left remix=no\n'
} >"$dir/default.pa"
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=true --use-pid-file=false \
  --system=false -n -F "$dir/default.pa" --log-target=stderr >"$dir/pulse.log" 2>&1 &
server=$!
for _ in $(seq 300); do
  [ -S "$dir/runtime/native" ] && pactl info >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || fail "the PulseAudio server did not start"
  sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "the PulseAudio server did not answer"

cat >"$HOME/.asoundrc" <<ASOUND
pcm.sweepout { type pulse device "sweepsink" }
pcm.meter { type pulse device "boxin.monitor" }
pcm.boxcap { type pulse device "boxin.monitor" }
pcm.roomout { type pulse device "roomsink" }
ASOUND

# The box, audible, keeping its settings across restarts.
start_box() {
  stop "$box"
  "$boxbin" --name align --state "$dir/box.state" --audio --in boxcap --out roomout --stereo >"$dir/box.log" 2>&1 &
  box=$!
  for _ in $(seq 100); do
    grep -q "^sound from" "$dir/box.log" 2>/dev/null && return 0
    kill -0 "$box" 2>/dev/null || fail "the audible box did not start: $(cat "$dir/box.log")"
    sleep 0.1
  done
  fail "the audible box did not start its sound"
}

start_box
"$cli" devices >"$dir/devices.txt" 2>&1
for d in sweepout meter; do grep -q "$d" "$dir/devices.txt" || fail "PortAudio does not list '$d': $(cat "$dir/devices.txt")"; done

# The box plays the music (the sweep) into every output group; the
# microphone (the room's return) stays at volume 0.
patch() { # FILE OFFSET VALUE...: bytes put in, the preset's checksum made right
  local file=$1 at=$2
  shift 2
  for v in "$@"; do
    printf "$(printf '\\x%02x' "$v")" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
    at=$((at + 1))
  done
  local sum
  sum=$(od -An -v -t u1 -j 1 -N 462 "$file" | tr -s ' ' '\n' | awk 'NF { s += $1 } END { print s % 256 }')
  printf "$(printf '\\x%02x' "$sum")" | dd of="$file" bs=1 seek=463 conv=notrunc status=none
}
"$cli" read -o "$dir/box.dap" >/dev/null 2>&1 || fail "the box could not be read"
# OutMix starts at byte 39 of a preset: mic, music, echo, reverb for MAIN, CENTER, SUB, SRS.
patch "$dir/box.dap" 39 0 100 0 0 0 100 0 0 0 100 0 0 0 100 0 0
"$cli" write "$dir/box.dap" >/dev/null 2>&1 || fail "the mix could not be written"
"$cli" volume --music 100 --mic 0 >/dev/null 2>&1 || fail "the volumes could not be set"

# Three sets of line delays (box samples at 44.1 kHz: MAIN L, MAIN R,
# CENTER, SUB, SRS L, SRS R); a preset carries them to the box.
sets=("0 37 911 480 1500 1503" "2205 10 0 1234 77 78" "300 300 650 20 1111 900")
for set in "${sets[@]}"; do
  # shellcheck disable=SC2086
  set -- $set
  bytes=()
  for d in "$@"; do bytes+=($((d % 256)) $((d / 256))); done
  patch "$dir/box.dap" 5 "${bytes[@]}"
  "$cli" write "$dir/box.dap" >/dev/null 2>&1 || fail "the delays could not be written"
  out=$dir/align.txt
  # A sound server that runs late on a busy machine plays the box's output
  # late from then on: its latency changes between two takes, and the
  # arrivals with it. Such a run is measured again, up to three times.
  for try in 1 2 3; do
    timeout 300 "$cli" align --out sweepout --in meter --loopback 2 --length 1 --takes 6 --dry-run >"$out" 2>"$dir/align.err" ||
      { cat "$out" "$dir/align.err"; fail "align --dry-run failed with the delays $set"; }
    # Each line's arrival with its own delay taken out: all the same.
    spread=$(awk 'NR <= 6 { a = $0; sub(/.*arrives +/, "", a); a += 0; if (NR == 1 || a < lo) lo = a; if (NR == 1 || a > hi) hi = a }
                  END { printf "%.4f", (hi - lo) * 44.1 }' "$out")
    echo "delays $set, run $try: arrivals after taking out each line's delay within $spread samples at 44.1 kHz"
    awk -v s="$spread" 'BEGIN { exit !(s <= 1) }' && break
    [ $try -lt 3 ] || { cat "$out"; fail "a line's delay through the box is off by more than a sample in three runs"; }
  done
  grep -q "polarity inverted\|not heard" "$out" && { cat "$out"; fail "a line was heard wrong"; }
done

# Aligned: every line's sound leaves the box at the same time once its
# held delay is taken off, so every line gets no delay (within a sample).
for try in 1 2 3; do
  timeout 300 "$cli" align --out sweepout --in meter --loopback 2 --length 1 --takes 6 >"$out" 2>"$dir/align.err" ||
    { cat "$out" "$dir/align.err"; fail "align failed"; }
  sed -n '1,6s/.*(\([0-9]*\) samples).*/\1/p' "$out" | awk '$1 > 1 { bad = 1 } END { exit bad || NR != 6 }' && break
  [ $try -lt 3 ] || { cat "$out"; fail "align set delays where the lines already arrived together, in three runs"; }
  "$cli" write "$dir/box.dap" >/dev/null 2>&1 || fail "the delays could not be written again"
done
sed -n 1,8p "$out"
"$cli" dump --box 2>/dev/null | tr -d ' \n' | grep -q '"Delay":\[[01],[01],[01],[01],[01],[01]\]' ||
  fail "the box does not hold the aligned delays"
echo PASS
