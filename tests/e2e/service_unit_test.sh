#!/bin/bash
# The systemd unit of the unattended monitor, of type notify with its watchdog at 30 s
# (the notifications themselves in notify_test.sh): systemd-analyze verify accepts it
# without a word (ExecStart pointed at the built orb5mon), and its offline security review finds
# an exposure of 2.5 or lower, with exactly the known exposures left. Skipped where
# systemd-analyze is not installed or cannot verify even a unit that cannot be wrong
# (some containers).
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/unit_lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
need "$ORB5MON"
UNIT="$ORB_SRC/examples/orb5mon.service"
grep -q '^Type=notify$' "$UNIT" || fail "the unit is not of type notify"
grep -q '^WatchdogSec=30$' "$UNIT" || fail "the unit's watchdog"

mkdir -p "$WORK/units"
sed "s|^ExecStart=/usr/bin/orb5mon |ExecStart=$ORB5MON |" "$UNIT" > "$WORK/units/orb5mon.service"
grep -q "^ExecStart=$ORB5MON /a " "$WORK/units/orb5mon.service" || fail "ExecStart of the unit"
unit_verify orb5mon

# The offline review: the exposure, and the checks it still finds open, each of them
# what the monitor needs (its own root, the dialout group, the real devices and
# network, group-readable archives) or what a unit cannot know beforehand.
unit_review orb5mon 2.5 "RootDirectory=/RootImage=
SupplementaryGroups=
PrivateDevices=
PrivateMounts=
RestrictAddressFamilies=~AF_UNIX
RestrictAddressFamilies=~AF_(INET|INET6)
PrivateNetwork=
PrivateUsers=
DeviceAllow=
IPAddressDeny=
UMask="
echo "PASS"
