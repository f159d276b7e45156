#!/bin/bash
# The systemd unit of the unattended monitor: systemd-analyze verify accepts it without
# a word, ExecStart pointed at the built orb5mon. Skipped where systemd-analyze is not
# installed or cannot verify even a unit that cannot be wrong (some containers).
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
need "$ORB5MON"
UNIT="$ORB_SRC/examples/orb5mon.service"

command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed; the unit was not verified"
# First a unit that cannot be wrong, to tell a machine where verify cannot run from a
# fault of ours.
mkdir -p "$WORK/units"
printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' > "$WORK/units/probe.service"
probe=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/probe.service" 2>&1)
[ $? = 0 ] && [ -z "$probe" ] || skip "systemd-analyze verify cannot run in this environment: $probe"
sed "s|^ExecStart=/usr/bin/orb5mon |ExecStart=$ORB5MON |" "$UNIT" > "$WORK/units/orb5mon.service"
grep -q "^ExecStart=$ORB5MON /a " "$WORK/units/orb5mon.service" || fail "ExecStart of the unit"
said=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/orb5mon.service" 2>&1)
[ $? = 0 ] && [ -z "$said" ] || fail "systemd-analyze verify: $said"
echo "PASS"
