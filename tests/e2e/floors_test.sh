#!/bin/bash
# The floor check: the tree as it is passes, and a small tree with an include up a
# floor, one between two folders of the same floor and a folder without a floor gives
# one line for each, with status 1.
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
echo "PASS"
