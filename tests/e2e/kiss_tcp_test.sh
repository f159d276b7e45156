#!/usr/bin/env bash
# The live session of kiss_pty_test.sh over KISS-over-TCP, against a loopback server: a
# KISS-only peer, which gets no TNC start and no return frame.
. "$(dirname "$0")/kiss_lib.sh"
. "$(dirname "$0")/kiss_live.sh"

start_peer tcp
run_live_session "COM1=tcp:127.0.0.1:$(cat "$WORK/port")" kiss-only
# Nothing at all reached the peer, up to the monitor's close of the connection.
wait_for 10 test -e "$WORK/closed" || fail "the monitor's connection was not closed"
[ ! -s "$WORK/received" ] || fail "sent to a KISS-only peer: $(od -An -tx1 "$WORK/received")"
echo "PASS"
