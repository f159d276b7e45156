#!/bin/bash
# The floor check: the tree as it is passes, and a small tree with an include up a
# floor, one between two folders of the same floor and a folder without a floor gives
# one line for each, with status 1; the satellite's tables used or declared outside a
# profile in product code give one line each too.
source "$(dirname "$0")/lib.sh"

out=$(bash "$ORB_SRC/tools/check_floors.sh" "$ORB_SRC" 2>&1) ||
    fail "the tree goes up a floor: $out"

mkdir -p "$WORK/tree/monitor/core" "$WORK/tree/monitor/links" "$WORK/tree/console" \
    "$WORK/tree/extra"
printf '#include "monitor/core/tables.h"\n#include "monitor/links/kiss.h"\n' \
    > "$WORK/tree/monitor/core/config.cpp"
printf '#include "monitor/packets/packets.h"\n#include <cstdint>\n' \
    > "$WORK/tree/monitor/links/kiss.h"
printf '// #include "serial/serial.h" in a comment\n\n#include "serial/serial.h"\n' \
    > "$WORK/tree/console/console.h"
printf '#include "console/console.h"\n' > "$WORK/tree/extra/extra.cpp"
status=0
out=$(bash "$ORB_SRC/tools/check_floors.sh" "$WORK/tree" 2>&1) || status=$?
expected="console/console.h:3: includes serial/serial.h: serial (floor 2) is not below console (floor 2)
extra/extra.cpp: the folder extra has no floor in tools/check_floors.sh
monitor/core/config.cpp:2: includes monitor/links/kiss.h: monitor/links (floor 6) is not below monitor/core (floor 3)"
[ "$status" = 1 ] || fail "status $status for a tree that goes up a floor"
[ "$out" = "$expected" ] || fail "the faults found:
$out
expected:
$expected"

# The satellite's tables: the old global names and a process-wide table or profile are
# faults in product code outside sat/; sat/ itself, tests/ and a string literal are not.
mkdir -p "$WORK/sat/sat" "$WORK/sat/share" "$WORK/sat/monitor/display" "$WORK/sat/tests/core"
printf 'struct tlm_channel {};\nstruct sat_profile { tlm_channel chan[80]; };\n' > "$WORK/sat/sat/sat_profile.h"
printf 'double v(int c) { return tlm_chan[c].coef_lin; }\nconst char* t = "tlm_chan: Out of memory";\nint n() { return mon.satnum + mon.archive_prefix[0]; }\n' \
    > "$WORK/sat/share/web.cpp"
printf 'tlm_channel shown[80];\nstatic sat_profile one;\nvoid f(const sat_profile& sat);\n' \
    > "$WORK/sat/monitor/display/pages.cpp"
printf 'int x() { return status_bits[0].defined; }\n' > "$WORK/sat/tests/core/t.cpp"
status=0
out=$(bash "$ORB_SRC/tools/check_floors.sh" "$WORK/sat" 2>&1) || status=$?
expected="monitor/display/pages.cpp:1: the satellite's tables outside a profile: tlm_channel shown[80];
monitor/display/pages.cpp:2: the satellite's tables outside a profile: static sat_profile one;
share/web.cpp:1: the satellite's tables outside a profile: double v(int c) { return tlm_chan[c].coef_lin; }
share/web.cpp:3: the satellite's tables outside a profile: int n() { return mon.satnum + mon.archive_prefix[0]; }"
[ "$status" = 1 ] || fail "status $status for a tree with a table outside a profile"
[ "$out" = "$expected" ] || fail "the faults found:
$out
expected:
$expected"
echo "PASS"
