#!/bin/bash
# The systemd unit of the unattended monitor, of type notify with its watchdog at 30 s
# (the notifications themselves in notify_test.sh) and orb5mon --check before each start:
# systemd-analyze verify accepts it without a word (ExecStartPre and ExecStart pointed at
# the built orb5mon), and its offline security review finds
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
# The check before each start: its faults logged, its status not the start's.
# shellcheck disable=SC2016  # the unit's own $ORB5MON_OPTIONS
grep -qx 'ExecStartPre=-/usr/bin/orb5mon --check /a \$ORB5MON_OPTIONS' "$UNIT" || fail "ExecStartPre of the unit"
sed "s|^\(ExecStart\(Pre\)\?=-\?\)/usr/bin/orb5mon |\1$ORB5MON |" "$UNIT" > "$WORK/units/orb5mon.service"
grep -q "^ExecStart=$ORB5MON /a " "$WORK/units/orb5mon.service" || fail "ExecStart of the unit"
grep -q "^ExecStartPre=-$ORB5MON --check /a " "$WORK/units/orb5mon.service" || fail "ExecStartPre of the unit"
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
