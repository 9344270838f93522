#!/bin/bash
# Measure, fit, apply and verify through a real sound path without hardware:
# a PulseAudio server of the test's own (its own runtime folder), the
# audible virtual box between two of its sinks, and a "room" of LADSPA
# filters (Steve Harris's single band parametric, three in a row) between
# the box's output and the measuring input:
#
#   ktvtune-cli measure --out --> [boxin] --monitor--> ktvtune-box --audio
#   ktvtune-box --out --> [room1] -> [room2] -> [room3] -> [mic] --monitor--> ktvtune-cli --in
#
# The box passes the music input through the MUSIC and MAIN equalisers to
# the MAIN lines (folded to stereo). The room is measured, MAIN is fitted to
# it and the preset written to the box, and verify measures again: the
# verified error must lie within 0.3 dB RMS of the fit's prediction and far
# below the error before.
# Usage: VerifyLoop.sh KTVTUNE-CLI KTVTUNE-BOX
set -u
cli=$1 boxprog=$2
dir=$(mktemp -d /tmp/ktv-verify.XXXXXX)
server="" box=""
cleanup() {
  for p in $box $server; do
    kill "$p" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
  done
  [ -n "${KTV_KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$dir"/*.log "$dir"/*.err; do [ -s "$f" ] && { echo "--- $f"; tail -15 "$f"; }; done
  exit 1
}

"$boxprog" --help 2>&1 | grep -q -- '--audio' || fail "$boxprog has no --audio: the audible virtual box is missing"

mkdir -p "$dir/runtime" "$dir/home" "$dir/state" "$dir/data"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR=$dir/runtime XDG_DATA_HOME=$dir/data PULSE_RUNTIME_PATH=$dir/runtime/pulse
export PULSE_STATE_PATH=$dir/state HOME=$dir/home PULSE_SERVER=unix:$dir/runtime/native

# The room: +8 dB at 100 Hz (an octave wide), -6 dB at 1.2 kHz (1.5
# octaves), +5 dB at 4 kHz (an octave).
room=("8 100 1" "-6 1200 1.5" "5 4000 1")
{
  printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n' "$dir/runtime/native"
  printf 'load-module module-null-sink sink_name=boxin rate=48000 channels=2 format=float32le\n'
  printf 'load-module module-null-sink sink_name=mic rate=48000 channels=1 format=float32le\n'
  master=mic
  for i in 3 2 1; do
    read -r gain hz oct <<<"${room[$((i - 1))]}"
    printf 'load-module module-ladspa-sink sink_name=room%d sink_master=%s plugin=single_para_1203 label=singlePara control=%s,%s,%s\n' \
      "$i" "$master" "$gain" "$hz" "$oct"
    master=room$i
  done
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

# ALSA's names for the sinks and sources each program uses, through PulseAudio.
cat >"$HOME/.asoundrc" <<ASOUND
pcm.sweepout { type pulse device "boxin" }
pcm.boxcap { type pulse device "boxin.monitor" }
pcm.roomout { type pulse device "room1" }
pcm.micin { type pulse device "mic.monitor" }
ASOUND

# The box hears the sink the measurement plays into and plays into the room.
"$boxprog" --name verify --audio --in boxcap --out roomout --stereo \
  >"$dir/box.log" 2>&1 &
box=$!
# It answers once its sound runs.
for _ in $(seq 300); do
  grep -q "^sound from" "$dir/box.log" && "$cli" list 2>/dev/null | grep -q verify && break
  kill -0 "$box" 2>/dev/null || fail "the audible box did not start"
  sleep 0.1
done
grep -q "^sound from" "$dir/box.log" || fail "the audible box plays no sound"
"$cli" list 2>/dev/null | grep -q verify || fail "the audible box is not listed"

# The box as the test wants it: the music into MAIN at full level (the
# microphone and the other groups silent); the mix at its .dap file's place.
"$cli" read -o "$dir/base.dap" >/dev/null 2>"$dir/read.err" || fail "the box could not be read"
poke() { printf "$(printf '\\x%02x' "$2")" | dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }
cp "$dir/base.dap" "$dir/start.dap"
poke "$dir/start.dap" 100 40  # MAIN's music mix
sum=$(od -An -v -t u1 -j 1 -N 462 "$dir/start.dap" | awk '{for (i = 1; i <= NF; i++) s += $i} END {print s % 256}')
poke "$dir/start.dap" "$sum" 463
"$cli" write "$dir/start.dap" >/dev/null 2>"$dir/write.err" || fail "the starting preset could not be written"
# A preset leaves the master volumes as the box has them.
"$cli" volume --music 100 --mic 0 >/dev/null 2>"$dir/volume.err" || fail "the volumes could not be set"

measure() { # ARGS...: ktvtune-cli measuring
  timeout 120 "$cli" "$@"
}
# The box's own sound path may spoil a take that the sweep does not see as
# such (its stream starved on a machine too busy for it): the room is
# measured until two measurements in a row agree (within 0.1 dB RMS and
# 0.5 dB at every point from 40 Hz to 16 kHz), at most five times.
agree() { # A B
  paste <(grep -v '^\*' "$1") <(grep -v '^\*' "$2") | awk '$1 >= 40 && $1 <= 16000 {
      d = $5 - $2; s += d; q += d * d; n++; if (d < 0) d = -d; if (d > w) w = d }
    END { m = s / n; r = sqrt(q / n - m * m); exit !(n > 100 && r < 0.1 && w < 0.5) }'
}
for take in 1 2 3 4 5; do
  measure measure -o "$dir/before-$take.txt" --out sweepout --in micin --length 3 --takes 10 2>"$dir/before.err" ||
    fail "the room could not be measured"
  [ "$take" -gt 1 ] && agree "$dir/before-$((take - 1)).txt" "$dir/before-$take.txt" && break
done
agree "$dir/before-$((take - 1)).txt" "$dir/before-$take.txt" || fail "no two measurements of the room agreed in five"
cp "$dir/before-$take.txt" "$dir/before.txt"
echo "the room measured $take times before two agreed"
"$cli" fit "$dir/before.txt" --channel MAIN --max-boost 6 --preset "$dir/start.dap" -o "$dir/fitted.dap" \
  >"$dir/fit.txt" 2>"$dir/fit.err" || fail "the fit failed"
cat "$dir/fit.txt"
"$cli" write "$dir/fitted.dap" >/dev/null 2>"$dir/apply.err" || fail "the fitted preset could not be written"
# A take the box's own sound path spoilt (its stream starved on a machine
# too busy for it, which the sweep does not always see) strays from the
# prediction by many dB at a few points; such a verification is measured
# again, at most three times in all, each one shown.
for attempt in 1 2 3; do
  measure verify "$dir/before.txt" --channel MAIN --out sweepout --in micin --takes 10 -o "$dir/after.txt" \
    --max-deviation 0.3 >"$dir/verify.txt" 2>"$dir/verify.err"
  status=$?
  cat "$dir/verify.txt"
  [ $status -eq 0 ] && break
  largest=$(sed -n 's/^verified against the prediction: RMS [0-9.]* dB, largest \([0-9.]*\) dB.*/\1/p' "$dir/verify.txt")
  [ -n "$largest" ] && awk -v l="$largest" 'BEGIN { exit !(l > 6) }' || break
  echo "verification $attempt spoilt (largest deviation $largest dB): measuring again"
done
[ $status -eq 0 ] || fail "verify failed (exit status $status)"

figure() { awk -v row="$1" -v col="$2" 'index($0, row) == 1 { n = split($0, f, / +/); print f[n - 2 + col] }' "$dir/verify.txt"; }
before=$(figure "measured before" 1) predicted=$(figure "predicted by the fit" 1) verified=$(figure "verified (measured now)" 1)
apart=$(sed -n 's/^verified against the prediction: RMS \([0-9.]*\) dB.*/\1/p' "$dir/verify.txt")
fitted=$(sed -n 's/^error after:  RMS \([0-9.]*\) dB.*/\1/p' "$dir/fit.txt")
[ -n "$before" ] && [ -n "$predicted" ] && [ -n "$verified" ] && [ -n "$apart" ] && [ -n "$fitted" ] ||
  fail "the figures could not be read"
echo "before $before dB RMS, fit's prediction $fitted dB (verify's $predicted dB), verified $verified dB, $apart dB RMS from the prediction"
awk -v p="$predicted" -v f="$fitted" 'BEGIN { d = p - f; exit !(d < 0.02 && d > -0.02) }' ||
  fail "verify's prediction ($predicted dB) is not the fit's ($fitted dB)"
awk -v v="$verified" -v p="$predicted" -v a="$apart" 'BEGIN { d = v - p; exit !(a <= 0.3 && d <= 0.3 && d >= -0.3) }' ||
  fail "the verified error ($verified dB) is not within 0.3 dB RMS of the prediction ($predicted dB; apart $apart dB)"
awk -v v="$verified" -v b="$before" 'BEGIN { exit !(v < b / 3) }' ||
  fail "the verified error ($verified dB) is not far below the error before ($before dB)"
[ -s "$dir/after.txt" ] || fail "verify wrote no measurement"
echo PASS
