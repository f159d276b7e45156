#!/bin/bash
# The systemd unit of the unattended monitor, of type notify with its watchdog at 30 s
# (the notifications themselves in notify_test.sh): systemd-analyze verify accepts it
# without a word (ExecStart pointed at the built orb5mon), and its offline security review finds
# an exposure of 2.5 or lower, with exactly the known exposures left. Skipped where
# systemd-analyze is not installed or cannot verify even a unit that cannot be wrong
# (some containers).
set -u
. "$(dirname "$0")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
need "$ORB5MON"
UNIT="$ORB_SRC/examples/orb5mon.service"
grep -q '^Type=notify$' "$UNIT" || fail "the unit is not of type notify"
grep -q '^WatchdogSec=30$' "$UNIT" || fail "the unit's watchdog"

command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed; the unit was not verified"
# First a unit that cannot be wrong, to tell a machine where verify cannot run from a
# fault of ours.
mkdir -p "$WORK/units"
printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' > "$WORK/units/probe.service"
if ! probe=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/probe.service" 2>&1) ||
    [ -n "$probe" ]; then
    skip "systemd-analyze verify cannot run in this environment: $probe"
fi
sed "s|^ExecStart=/usr/bin/orb5mon |ExecStart=$ORB5MON |" "$UNIT" > "$WORK/units/orb5mon.service"
grep -q "^ExecStart=$ORB5MON /a " "$WORK/units/orb5mon.service" || fail "ExecStart of the unit"
said=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/orb5mon.service" 2>&1) ||
    fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"

# The offline review: the exposure, and the checks it still finds open, each of them
# what the monitor needs (its own root, the dialout group, the real devices and
# network, group-readable archives) or what a unit cannot know beforehand.
review=$(timeout 30 systemd-analyze security --offline=true --no-pager "$WORK/units/orb5mon.service" 2>&1)
exposure=$(sed -n 's/^→ Overall exposure level for orb5mon.service: \([0-9.]*\) .*/\1/p' <<<"$review")
[ -n "$exposure" ] || fail "systemd-analyze security: $review"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "exposure $exposure above 2.5: $review"
open=$(awk '$1 == "✗" { print $2 }' <<<"$review")
[ "$open" = "RootDirectory=/RootImage=
SupplementaryGroups=
PrivateDevices=
PrivateMounts=
RestrictAddressFamilies=~AF_UNIX
RestrictAddressFamilies=~AF_(INET|INET6)
PrivateNetwork=
PrivateUsers=
DeviceAllow=
IPAddressDeny=
UMask=" ] || { echo "$review"; fail "the open checks of the security review"; }
echo "PASS"
