#!/bin/bash
# orbpass's passes against skyfield's find_events (a test oracle only): a week of three
# orbits (51.6 degrees at 420 km, sun-synchronous at 550 km, a cubesat at 350 km) over
# three stations (52N, the equator, 70S); orbit_skyfield_check.py says how. The week is
# ORBIT_CHECK_DAYS (default 7).
source "$(dirname "$0")/lib.sh"
need "$ORB_BIN/orbpass/orbpass"
[ -x /usr/bin/python3 ] || skip "no /usr/bin/python3"
status=0
out=$(/usr/bin/python3 "$ORB_SRC/tests/e2e/orbit_skyfield_check.py" "$ORB_BIN/orbpass/orbpass" \
    "$WORK" 2>&1) || status=$?
[ "$status" = 77 ] && skip "${out#SKIP: }"
[ "$status" = 0 ] || fail "passes differ from skyfield's:
$out"
echo "$out"
echo "PASS"
