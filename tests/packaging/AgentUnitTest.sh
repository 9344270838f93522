#!/usr/bin/env bash
# The room agent's systemd unit and udev rule: the unit passes
# `systemd-analyze verify` without a word (or, where systemd-analyze is
# missing, carries the keys below), restarts the agent on failure and starts
# after the network; the rule gives the agent's group the box; and the .deb
# built from this tree carries the unit, the rule, the group and the
# maintainer scripts that make them take effect.
# Arguments: the source tree, the build tree, the built ktvtune-agent.
set -uo pipefail
src=$1
build=$2
agent=$3
unit=$src/packaging/linux/ktvtune-agent@.service
rule=$src/packaging/linux/71-ktvtune-agent.rules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
say() { echo "$*"; fail=1; }

# An instance of the template, its program the one just built.
sed "s#/usr/bin/ktvtune-agent#$agent#" "$unit" >"$work/ktvtune-agent@R1.service"
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify --man=no "$work/ktvtune-agent@R1.service" 2>&1)
  rc=$?
  [ $rc -eq 0 ] && [ -z "$out" ] || say "systemd-analyze verify: exit $rc: $out"
else
  echo "systemd-analyze not found: checking the unit's keys only"
fi
# Each key as the section it belongs to holds it.
has() { # section key value
  awk -v s="[$1]" -v k="$2" -v v="$3" '
    /^\[/ { in_s = ($0 == s) }
    in_s && index($0, k "=") == 1 { n = split(substr($0, length(k) + 2), w, " "); for (i = 1; i <= n; i++) if (w[i] == v) found = 1 }
    END { exit !found }' "$unit" || say "the unit lacks $2=$3 in [$1]"
}
has Unit After network-online.target
has Unit Wants network-online.target
has Service Restart on-failure
has Service SupplementaryGroups ktvtune
has Install WantedBy multi-user.target
grep -q -- '--room %i' "$unit" || say "the unit does not give the agent its room"
grep -q 'GROUP="ktvtune"' "$rule" && grep -q 'MODE="0660"' "$rule" && grep -q 'SUBSYSTEM=="hidraw"' "$rule" ||
  say "the udev rule does not give the group ktvtune the box's hidraw node"
# The vendor and product must be those of the seated user's rule.
for id in 'ATTRS{idVendor}=="2b5e"' 'ATTRS{idProduct}=="61d3"'; do
  grep -qF "$id" "$rule" && grep -qF "$id" "$src/packaging/70-ktvtune.rules" || say "the rules disagree on $id"
done

# The package.
if ! (cd "$work" && cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  say "cpack could not build the package"
else
  deb=$(ls "$work"/deb/*.deb | head -n 1)
  contents=$(dpkg-deb -c "$deb")
  for f in ./usr/lib/systemd/system/ktvtune-agent@.service ./usr/lib/udev/rules.d/71-ktvtune-agent.rules \
           ./usr/lib/sysusers.d/ktvtune.conf ./usr/bin/ktvtune-agent; do
    grep -qF " $f" <<<"$contents" || say "the package lacks $f"
  done
  dpkg-deb -e "$deb" "$work/control"
  for s in postinst prerm postrm; do
    [ -x "$work/control/$s" ] || say "the package lacks its $s script"
  done
  grep -q systemd-sysusers "$work/control/postinst" || say "postinst does not make the group"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/ktvtune-agent@.service | cmp -s - "$unit" ||
    say "the package's unit is not the tree's"
fi
[ $fail -eq 0 ] && echo PASS
exit $fail
