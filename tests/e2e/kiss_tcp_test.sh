#!/usr/bin/env bash
# The live session of kiss_pty_test.sh over KISS-over-TCP, against a loopback server.
. "$(dirname "$0")/kiss_lib.sh"
. "$(dirname "$0")/kiss_live.sh"

start_peer tcp
run_live_session "COM1=tcp:127.0.0.1:$(cat "$WORK/port")"
echo "PASS"
