#!/bin/bash
# orb5mon live on a pseudo-terminal named by COM1, in tmux: the status line and page 0
# with every configured name, and an empty page; q sends the KISS return frame, restores the terminal and
# prints the usage text; Ctrl-C ends with status 3 and a restored terminal.
source "$(dirname "$0")/monitor_lib.sh"

start_pty port
PORT=$(cat "$WORK/port.path")

# What loading the configuration prints, taken from a run that stops at the port.
env -u SATDATA -u COMIN COM1=/dev/null SATCFG="$CFG_DIR" "$ORB5MON" /c3 < /dev/null > "$WORK/load.out" 2>/dev/null
head -c -28 "$WORK/load.out" > "$WORK/load.prefix"
{ cat "$WORK/load.prefix"; usage_text; } > "$WORK/expected.out"

run_monitor live "$PORT" "$CFG_DIR"
# shellcheck disable=SC2317  # called through wait_for
status_shown() { row live 25 | grep -q '^orb5mon  | 19200 baud'; }
wait_for 10 status_shown || fail "live: no status line"
# Page 0 of the example configuration before any packet, all 25 rows as tmux shows them
# (trailing blanks cut), and the status line with its colours (black on namecolor); the
# screen is taken once it is whole (or, after the wait, as it is, to show what differs).
# shellcheck disable=SC2317  # called through wait_for
page0_shown() { screen live | cmp -s - "$ORB_SRC/tests/fixtures/monitor_page0.txt"; }
wait_for 10 page0_shown || true
screen live > "$WORK/live.screen"
tm capture-pane -p -e -t orb:live | sed -n 25p > "$WORK/live.status"
expect_file "$WORK/live.screen" "$ORB_SRC/tests/fixtures/monitor_page0.txt" "live: page 0"
expect_file "$WORK/live.status" "$ORB_SRC/tests/fixtures/monitor_page0_status.ansi" "live: the status line's colours"
# Page 3 has no channel of the example configuration: it says so in its middle.
keys live 3
# shellcheck disable=SC2317  # called through wait_for
empty_shown() { row live 13 | grep -q 'No channels on this page'; }
wait_for 10 empty_shown || fail "live: page 3 does not say it is empty"
screen live > "$WORK/live3.screen"
expect_file "$WORK/live3.screen" "$ORB_SRC/tests/fixtures/monitor_page3_empty.txt" "live: page 3"

keys live q
check_end live 0
expect_file "$WORK/live.out" "$WORK/expected.out" "live: standard output"
tail -c 4 "$WORK/port.log" > "$WORK/port.tail"
printf '\300\300\377\300' > "$WORK/kiss_return"
expect_file "$WORK/port.tail" "$WORK/kiss_return" "live: the last bytes on the port"
# shellcheck disable=SC2317  # called through wait_for
shell_back() { screen live | grep -q DONE; }
wait_for 20 shell_back || fail "live: the shell did not come back"

run_monitor ctrlc "$PORT" "$CFG_DIR"
# shellcheck disable=SC2317  # called through wait_for
status_shown_c() { row ctrlc 25 | grep -q '^orb5mon  | 19200 baud'; }
wait_for 10 status_shown_c || fail "ctrlc: no status line"
keys ctrlc C-c
check_end ctrlc 3
expect_file "$WORK/ctrlc.out" "$WORK/load.prefix" "ctrlc: standard output"

finish
