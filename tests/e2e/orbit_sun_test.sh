#!/bin/bash
# The Sun and sunlight of the orbit room against pysolar's Sun and skyfield's satellite
# positions (test oracles only); orbit_sun_check.py says how.
source "$(dirname "$0")/lib.sh"
need "$ORB_BIN/tests/orbit/orbit_probe"
[ -x /usr/bin/python3 ] || skip "no /usr/bin/python3"
status=0
out=$(/usr/bin/python3 "$ORB_SRC/tests/e2e/orbit_sun_check.py" "$ORB_BIN/tests/orbit/orbit_probe" \
    "$WORK" 2>&1) || status=$?
[ "$status" = 77 ] && skip "${out#SKIP: }"
[ "$status" = 0 ] || fail "the Sun or the shadow differs:
$out"
echo "$out"
echo "PASS"
