#!/usr/bin/env bash
# The systemd unit of the hub: systemd-analyze verify accepts it without a word
# (ExecStart pointed at the built orbhub), and its offline security review finds an
# exposure of 2.0 or lower, with exactly the known exposures left: the network it needs
# and what a unit cannot know beforehand.
set -u
. "$(dirname "$0")/lib.sh"
ORBHUB="$ORB_BIN/hub/orbhub"
need "$ORBHUB"
UNIT="$ORB_SRC/examples/orbhub.service"
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
# shellcheck disable=SC2016  # the unit's own $ORBHUB_OPTIONS
grep -q '^ExecStart=/usr/bin/orbhub run \$ORBHUB_OPTIONS$' "$UNIT" || fail "ExecStart of the unit"
grep -q '^CapabilityBoundingSet=$' "$UNIT" || fail "the unit keeps capabilities"
mkdir -p "$WORK/units"
sed "s|^ExecStart=/usr/bin/orbhub |ExecStart=$ORBHUB |" "$UNIT" > "$WORK/units/orbhub.service"
printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' > "$WORK/units/probe.service"
if ! probe=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/probe.service" 2>&1) ||
    [ -n "$probe" ]; then
    echo "SKIP: systemd-analyze verify cannot run in this environment: $probe"
    exit 77
fi
said=$(timeout 30 systemd-analyze verify --man=no --generators=no "$WORK/units/orbhub.service" 2>&1) ||
    fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"
review=$(timeout 30 systemd-analyze security --offline=true --no-pager "$WORK/units/orbhub.service" 2>&1)
exposure=$(sed -n 's/^→ Overall exposure level for orbhub.service: \([0-9.]*\) .*/\1/p' <<<"$review")
[ -n "$exposure" ] || fail "systemd-analyze security: $review"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "exposure $exposure above 2.0: $review"
open=$(awk '$1 == "✗" { print $2 }' <<<"$review")
[ "$open" = "RootDirectory=/RootImage=
PrivateMounts=
RestrictAddressFamilies=~AF_UNIX
RestrictAddressFamilies=~AF_(INET|INET6)
PrivateNetwork=
PrivateUsers=
DeviceAllow=
IPAddressDeny=" ] || { echo "$review"; fail "the open checks of the security review"; }
echo PASS
