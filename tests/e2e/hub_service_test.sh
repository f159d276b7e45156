#!/usr/bin/env bash
# The systemd unit of the hub: systemd-analyze verify accepts it without a word
# (ExecStart pointed at the built orbhub), and its offline security review finds an
# exposure of 2.0 or lower, with exactly the known exposures left: the network it needs
# and what a unit cannot know beforehand.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/unit_lib.sh"
ORBHUB="$ORB_BIN/hub/orbhub"
need "$ORBHUB"
UNIT="$ORB_SRC/examples/orbhub.service"
# shellcheck disable=SC2016  # the unit's own $ORBHUB_OPTIONS
grep -q '^ExecStart=/usr/bin/orbhub run \$ORBHUB_OPTIONS$' "$UNIT" || fail "ExecStart of the unit"
grep -q '^CapabilityBoundingSet=$' "$UNIT" || fail "the unit keeps capabilities"
mkdir -p "$WORK/units"
sed "s|^ExecStart=/usr/bin/orbhub |ExecStart=$ORBHUB |" "$UNIT" > "$WORK/units/orbhub.service"
unit_verify orbhub
unit_review orbhub 2.0 "RootDirectory=/RootImage=
PrivateMounts=
RestrictAddressFamilies=~AF_UNIX
RestrictAddressFamilies=~AF_(INET|INET6)
PrivateNetwork=
PrivateUsers=
DeviceAllow=
IPAddressDeny="
echo PASS
