#!/usr/bin/env bash
# A flood that overflows the driver's ring, then a good frame that is shown. The ring
# overflows only while the main loop takes nothing: here its thread is held stopped
# (tests/e2e/thread_hold.py) while the receive thread runs on, so 1 MiB of random bytes
# finds the ring full. Once the main loop goes on, the frame after the flood is shown on
# page 0 exactly as a monitor that never saw the flood shows it, and the statistics page
# counts every flooded byte the ring could not hold.
. "$(dirname "$0")/unattended_lib.sh"

FLOOD=1048576
RING=4096  # the driver's receive ring

# page0 NAME: the 25 rows of page 0 of session NAME.
page0() { tm capture-pane -p -t "$1"; }

E2E_LOGS+=("$WORK/flood.err" "$WORK/ref.err")
start_peer pty
mkdir "$WORK/data-flood" "$WORK/data-ref"
run_unattended flood "$WORK/data-flood"
send_frames one 1 1
wait_for 10 pane_has flood "$(heading_time 1)" || fail "frame 1 not shown"

pid=$(cat "$WORK/flood.pid")
python3 "$ORB_SRC/tests/e2e/thread_hold.py" "$pid" "$WORK/held" "$WORK/release" 30 \
    2> "$WORK/hold.err" &
hold=$!
E2E_PIDS+=("$hold")
E2E_LOGS+=("$WORK/hold.err")
wait_for 10 test -s "$WORK/held" || fail "the main thread was not held"
head -c "$FLOOD" /dev/urandom > "$WORK/flood.bin"
# read_bytes: what the monitor has read from every descriptor so far; the flood is all
# read once it has grown by the flood's size (the stopped terminal gives no keys).
read_bytes() { awk '/^rchar:/ { print $2 }' "/proc/$pid/io"; }
before=$(read_bytes)
send flood "$WORK/flood.bin"
flood_read() { [ $(( $(read_bytes) - before )) -ge "$FLOOD" ]; }
wait_for 30 flood_read || fail "the driver read $(( $(read_bytes) - before )) of $FLOOD flooded bytes"
wchan=$(cat "/proc/$pid/wchan" 2>/dev/null || true)
touch "$WORK/release"
wait "$hold" 2>/dev/null || true
# The main loop has taken what the ring held (the statistics page counts it) before the
# frame after the flood comes.
received() { pane_row flood 5 | awk '/Bytes received/ { print $NF }'; }
tm send-keys -t flood f
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(received)" -ge $RING ]' || fail "the ring was not taken: $(pane_row flood 5)"
tm send-keys -t flood Escape
# Page 0 is back (the heading row is the same on both views).
page0_back() { [[ $(pane_row flood 2) == "Battery voltage"* ]]; }
wait_for 10 page0_back || fail "page 0 not back after the statistics: '$(pane_row flood 2)'"
# Two FENDs: one more in case the flood ends in an escape.
{ printf '\300'; frame 5; } > "$WORK/five"
send five "$WORK/five"
wait_for 10 pane_has flood "$(heading_time 5)" || fail "the frame after the flood not shown"
page0 flood > "$WORK/flood.page0"

tm send-keys -t flood f
want=$(printf ' %-30s%29s' "Driver: receive ring overflows" $((FLOOD - RING)))
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ "$(pane_row flood 16)" = "$want" ]' ||
    fail "ring overflows: '$(pane_row flood 16)' wanted '$want' (main thread in '$wchan' while flooded)"
tm send-keys -t flood q
wait_for 10 test -s "$WORK/flood.rc" || fail "orb5mon did not end"
[ "$(cat "$WORK/flood.rc")" = 0 ] || fail "exit status $(cat "$WORK/flood.rc")"

# The same two frames without a flood.
run_unattended ref "$WORK/data-ref"
send_frames ref-one 1 1
wait_for 10 pane_has ref "$(heading_time 1)" || fail "ref: frame 1 not shown"
send_frames ref-five 5 5
wait_for 10 pane_has ref "$(heading_time 5)" || fail "ref: frame 5 not shown"
page0 ref > "$WORK/ref.page0"
cmp -s "$WORK/flood.page0" "$WORK/ref.page0" ||
    fail "page 0 after the flood differs: $(diff "$WORK/ref.page0" "$WORK/flood.page0")"
# Nothing of the flood reached the archive: the records of frames 1 and 5 alone.
{ record 1; record 5; } > "$WORK/want.records"
cmp -s "$WORK/data-flood/126122021.5tp" "$WORK/want.records" ||
    fail "archive after the flood: $(od -An -tx1 "$WORK/data-flood/126122021.5tp" | head -5)"
echo PASS
