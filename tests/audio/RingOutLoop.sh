#!/bin/bash
# The ring-out through a real feedback loop with no hardware: a PulseAudio
# server of the test's own; the audible virtual box playing into a null sink
# ("speakers"); a loopback from the speakers' monitor through a resonant
# LADSPA filter (Steve Harris's single band parametric, +20 dB at 1 kHz) and
# a fixed attenuation (his amplifier, -12 dB) into the microphone bus, whose
# monitor is the box's microphone input and what the assistant listens to.
# ktvtune-cli ring-out must find the resonance within a twelfth of an
# octave, and the loop must be stable at the volume it leaves.
# Usage: RingOutLoop.sh KTVTUNE-CLI KTVTUNE-BOX
set -u
cli=$1 box=$2
dir=$(mktemp -d /tmp/ktv-ringout.XXXXXX)
server="" boxpid=""
cleanup() {
  [ -n "$boxpid" ] && kill "$boxpid" 2>/dev/null
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$dir/box.log" ] && tail -5 "$dir/box.log"
  [ -f "$dir/pulse.log" ] && tail -10 "$dir/pulse.log"
  exit 1
}

"$box" --help 2>&1 | grep -q -- '--audio' || fail "this ktvtune-box has no --audio"

mkdir -p "$dir/runtime" "$dir/home" "$dir/state" "$dir/data"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR=$dir/runtime PULSE_RUNTIME_PATH=$dir/runtime/pulse PULSE_STATE_PATH=$dir/state
export HOME=$dir/home PULSE_SERVER=unix:$dir/runtime/native XDG_DATA_HOME=$dir/data
{
  printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' "$dir/runtime/native"
  printf 'load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=float32le\n'
  printf 'load-module module-null-sink sink_name=micbus rate=48000 channels=1 format=float32le\n'
  printf 'load-module module-ladspa-sink sink_name=distance sink_master=micbus plugin=amp_1181 label=amp control=-12\n'
  printf 'load-module module-ladspa-sink sink_name=room sink_master=distance plugin=single_para_1203 label=singlePara control=20,1000,0.25\n'
  printf 'load-module module-loopback source=speakers.monitor sink=room latency_msec=20 channels=1\n'
  printf 'set-default-sink micbus\nset-default-source micbus.monitor\n'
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

# The box hears the microphone bus and plays into the speakers.
PULSE_SOURCE=micbus.monitor PULSE_SINK=speakers "$box" --audio --in pulse --out pulse --stereo \
  >"$dir/box.log" 2>&1 &
boxpid=$!
for _ in $(seq 100); do
  ls "$dir/runtime/ktvtune"/box-*.sock >/dev/null 2>&1 && break
  sleep 0.1
done
ls "$dir/runtime/ktvtune"/box-*.sock >/dev/null 2>&1 || fail "the audible box did not start"

# The microphone into MAIN at full level (the box's preset, byte 39 of the
# .dap, and its sum); the microphone volume well below where the room howls.
"$cli" read -o "$dir/base.dap" >/dev/null 2>&1 || fail "the box could not be read"
{
  head -c 39 "$dir/base.dap"; printf '\x64'; tail -c +41 "$dir/base.dap" | head -c $((463 - 40))
} >"$dir/body"
sum=$(tail -c +2 "$dir/body" | od -An -v -t u1 | tr -s ' ' '\n' | awk 'NF {s += $1} END {print s % 256}')
{ cat "$dir/body"; printf "\\x$(printf %02x "$sum")"; printf 'E'; } >"$dir/mic-main.dap"
"$cli" write "$dir/mic-main.dap" >/dev/null 2>&1 || fail "the preset did not reach the box"
"$cli" volume --mic 20 >/dev/null 2>&1 || fail "the volume did not reach the box"

if [ -n "${KTV_PROBE:-}" ]; then
  head -c 240000 /dev/urandom | pacat --raw --format=u8 --channels=1 --rate=48000 --volume=14100 --device=micbus &
  parecord --device=micbus.monitor --raw --format=float32le --channels=1 --rate=48000 "$dir/probe.raw" &
  p=$!; sleep 3; kill $p; wait $p 2>/dev/null
  od -An -v -t f4 "$dir/probe.raw" | tr -s ' ' '\n' | awk 'NF { v = $1 < 0 ? -$1 : $1; if (v > m) m = v; s += $1 * $1; n++ } END { print "probe peak", m, "rms", sqrt(s / n), n }'
  pactl list short sink-inputs; pactl list short source-outputs
  exit 0
fi
# The run, with quiet pink noise into the microphone bus to excite the loop.
PULSE_SOURCE=micbus.monitor PULSE_SINK=micbus timeout 150 "$cli" ring-out --in pulse --out pulse \
  --noise -60 --limit 100 --target 9 >"$dir/report.txt" 2>"$dir/err.txt"
status=$?
cat "$dir/report.txt"
[ $status -eq 0 ] || { cat "$dir/err.txt"; fail "ring-out ended with $status"; }

# A cut within a twelfth of an octave of 1 kHz.
fc=$(sed -n 's/^Cut on MIC band [0-9]* for the howl at [0-9]* Hz: Bell \([0-9]*\) Hz.*/\1/p' "$dir/report.txt" | head -1)
[ -n "$fc" ] || fail "no cut was placed"
awk -v f="$fc" 'BEGIN { l = log(f / 1000) / log(2); exit !(l < 1 / 12 && l > -1 / 12) }' ||
  fail "the first cut is at $fc Hz, not within a twelfth of an octave of 1000 Hz"

# Stable at the volume it left: three seconds of the microphone bus with the
# noise still playing stay quiet (no howl builds up to -30 dBFS).
PULSE_SINK=micbus timeout 4 "$cli" ring-out --simulate 0 --limit 0 >/dev/null 2>&1
parecord --device=micbus.monitor --raw --format=float32le --channels=1 --rate=48000 "$dir/after.raw" &
rec=$!
sleep 3
kill "$rec" 2>/dev/null
wait "$rec" 2>/dev/null
kill "$noise" 2>/dev/null
peak=$(od -An -v -t f4 "$dir/after.raw" | tr -s ' ' '\n' | awk 'NF { v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { printf "%.6f", m + 0 }')
echo "peak after the run: $peak"
awk -v p="$peak" 'BEGIN { exit !(p < 0.0316) }' || fail "the loop howls at the volume it was left at (peak $peak)"
echo PASS
