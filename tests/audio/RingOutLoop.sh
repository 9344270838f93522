#!/bin/bash
# The ring-out through a real feedback loop with no hardware. A PulseAudio
# server of the test's own holds two null sinks and a "room":
#
#   ktvtune-box --audio --out --> [speakers] --monitor--> loopback --> [room]
#   [room]: a resonance (Steve Harris's single band parametric) and a gain
#           (his amplifier), into [micbus]
#   [micbus] --monitor--> the box's microphone input, and what
#                         ktvtune-cli ring-out listens to
#   ktvtune-cli ring-out --noise --> [micbus]  (pink noise exciting the loop)
#
# The box passes only the microphone, to MAIN (the music volume 0, no echo,
# the other groups silent), so the loop's gain is the mic volume's plus the
# room's. ktvtune-cli ring-out must find the resonance within a twelfth of
# an octave, and the loop must be stable at the volume it leaves: noise
# played into it for some seconds does not build up.
# Usage: RingOutLoop.sh KTVTUNE-CLI KTVTUNE-BOX
set -u
cli=$1 boxbin=$2
. "$(dirname "$0")/PulseTest.sh"
pt_setup ktv-ringout

# The room: a resonance of +${RES_DB} dB at ${RES_HZ} Hz, ${RES_OCT} octave
# wide, after a gain of ${ROOM_DB} dB. With the box's volume law (0.5 dB a
# level below 0 dB at 100) the loop reaches 0 dB at the resonance near
# level 100 - 2 (RES_DB + ROOM_DB), and away from it near 100 - 2 ROOM_DB.
RES_HZ=${RES_HZ:-1300} RES_DB=${RES_DB:-24} RES_OCT=${RES_OCT:-0.3} ROOM_DB=${ROOM_DB:--4}
START=${START:-40} NOISE=${NOISE:--50}
pt_pulse <<PA
load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=float32le
load-module module-null-sink sink_name=micbus rate=48000 channels=1 format=float32le
load-module module-ladspa-sink sink_name=roomgain sink_master=micbus plugin=amp_1181 label=amp control=$ROOM_DB
load-module module-ladspa-sink sink_name=room sink_master=roomgain plugin=single_para_1203 label=singlePara control=$RES_DB,$RES_HZ,$RES_OCT
load-module module-loopback source=speakers.monitor sink=room latency_msec=20 channels=1
PA
pt_devices <<ASOUND
pcm.boxcap { type pulse device "micbus.monitor" }
pcm.boxout { type pulse device "speakers" }
pcm.micin { type pulse device "micbus.monitor" }
pcm.noiseout { type pulse device "micbus" }
ASOUND
pt_box "$boxbin" ringout --in boxcap --out boxout --stereo

# The microphone to MAIN alone (OutMix from byte 39: mic, music, echo and
# reverb for MAIN, CENTER, SUB, SRS); the music (the same mono input) off.
"$cli" read -o "$dir/box.dap" >/dev/null 2>"$dir/read.err" || fail "the box could not be read"
pt_patch "$dir/box.dap" 39 100 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
"$cli" write "$dir/box.dap" >/dev/null 2>"$dir/write.err" || fail "the preset did not reach the box"
"$cli" volume --mic "$START" --music 0 >/dev/null 2>"$dir/volume.err" || fail "the volumes did not reach the box"

if [ -n "${KTV_PROBE:-}" ]; then
  "$cli" dump --box 2>/dev/null | tr -d ' \n' | grep -o '"MaxVol":\[[0-9,]*\]'
  exit 0
fi

# The run; a run spoilt by the sound server (an input that stalls on a
# machine too busy for it) is tried again, at most three times in all,
# each from the starting volume.
for try in 1 2 3; do
  [ "$try" -gt 1 ] && { "$cli" volume --mic "$START" >/dev/null 2>&1 || fail "the volume could not be set back"; }
  timeout 300 "$cli" ring-out --in micin --out noiseout --noise "$NOISE" --limit 100 >"$dir/report.txt" 2>"$dir/ringout.err"
  status=$?
  cat "$dir/report.txt"
  [ $status -eq 0 ] && break
  cat "$dir/ringout.err"
  grep -q "the input gave no sound" "$dir/ringout.err" || fail "ring-out ended with $status"
  echo "run $try: the input stalled; running again"
done
[ $status -eq 0 ] || fail "ring-out's input stalled in three runs"

# The first cut within a twelfth of an octave of the room's resonance.
fc=$(sed -n 's/^Cut on MIC band [0-9]* for the howl at [0-9]* Hz: Bell \([0-9.]*\) Hz.*/\1/p' "$dir/report.txt" | head -1)
howl=$(sed -n 's/^Cut on MIC band [0-9]* for the howl at \([0-9]*\) Hz.*/\1/p' "$dir/report.txt" | head -1)
[ -n "$fc" ] || fail "no cut was placed"
awk -v f="$fc" -v r="$RES_HZ" 'BEGIN { l = log(f / r) / log(2); exit !(l < 1 / 12 && l > -1 / 12) }' ||
  fail "the first cut is at $fc Hz, not within a twelfth of an octave of $RES_HZ Hz"
left=$(sed -n 's/^Mic volume left at \([0-9]*\)$/\1/p' "$dir/report.txt")
[ -n "$left" ] || fail "the report names no final volume"

# Stable where it was left: ten seconds of white noise (about -55 dBFS)
# into the loop at that volume; the microphone bus stays quiet (no sample
# above -30 dBFS) and does not build up (its last second within 6 dB of
# its first).
"$cli" dump --box 2>/dev/null | tr -d ' \n' | grep -q "\"MicVol\":$left[,}]" || fail "the box does not hold the volume left ($left)"
head -c 1920000 /dev/urandom | pacat --raw --format=s16le --channels=1 --rate=48000 --volume=7900 --device=micbus &
noise=$!
pt_pids+=($noise)
parecord --device=micbus.monitor --raw --format=float32le --channels=1 --rate=48000 "$dir/after.raw" &
rec=$!
pt_pids+=($rec)
sleep 10
pt_stop "$rec"
pt_stop "$noise"
read -r peak first last < <(od -An -v -t f4 "$dir/after.raw" | tr -s ' ' '\n' | awk 'NF {
    v = $1 < 0 ? -$1 : $1; n++
    if (n > 48000 && v > m) m = v            # the first second is the noise starting
    s = int(n / 48000); q[s] += v * v
  } END { k = int(n / 48000) - 1; printf "%.6f %.1f %.1f\n", m, 10 * log(q[1] / 48000 + 1e-20) / log(10), 10 * log(q[k] / 48000 + 1e-20) / log(10) }')
echo "howl at $howl Hz, first cut at $fc Hz (room $RES_HZ Hz); mic volume left at $left: peak $peak, second 2 at $first dBFS, last at $last dBFS"
awk -v p="$peak" -v a="$first" -v b="$last" 'BEGIN { exit !(p > 0 && p < 0.0316 && b < a + 6) }' ||
  fail "the loop is not stable at the volume it was left at (peak $peak, $first dBFS then $last dBFS)"
echo PASS
