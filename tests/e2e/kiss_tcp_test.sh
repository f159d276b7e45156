#!/usr/bin/env bash
# The live session of kiss_pty_test.sh over KISS-over-TCP, against a loopback server.
. "$ORB_SRC/tests/e2e/kiss_lib.sh"
. "$ORB_SRC/tests/e2e/kiss_live.sh"

start_peer tcp
run_live_session "COM1=tcp:127.0.0.1:$(cat "$work/port")"
echo "PASS"
