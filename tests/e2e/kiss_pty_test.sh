#!/usr/bin/env bash
# Live KISS reception on a pseudo-terminal: the TNC start commands, frames shown on page
# 0 with their time in the heading, a spoiled frame dropped, the archive holding exactly
# the good packets, and the KISS return frame on quit.
. "$(dirname "$0")/kiss_lib.sh"
. "$(dirname "$0")/kiss_live.sh"

start_peer pty
run_live_session "COM1=$(cat "$WORK/slave")"
echo "PASS"
