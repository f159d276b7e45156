#!/bin/bash
# orb5mon's faults before the screen, in tmux: a missing configuration (status 1), a port
# that cannot be configured (/c3, status 2), a port that is another session's terminal
# (a tmux pane's, status 2, that terminal untouched); the terminal is left as it was
# found and nothing is drawn. And /mf: the first page is drawn and the program quits at
# once.
source "$(dirname "$0")/monitor_lib.sh"

start_pty port
PORT=$(cat "$WORK/port.path")
mkdir -p "$WORK/empty"

untouched() {  # the pane shows DONE alone: nothing else was drawn on it
    local name=$1
    # shellcheck disable=SC2317  # called through wait_for
    done_shown() { screen "$name" | grep -q DONE; }
    wait_for 20 done_shown
    [ "$(screen "$1" | sed '/^$/d')" = "DONE" ] || fail "$1: the screen was touched"
}

run_monitor nocfg "$PORT" "$WORK/empty"
check_end nocfg 1
printf 'ERROR: Configuration file %s doesn'"'"'t exist.\n' "$WORK/empty/orb5mon.cfg" > "$WORK/nocfg.expected"
expect_file "$WORK/nocfg.out" "$WORK/nocfg.expected" "nocfg: standard output"
untouched nocfg

run_monitor badport "$PORT" "$CFG_DIR" /c3
check_end badport 2
tail -c 28 "$WORK/badport.out" > "$WORK/badport.tail"
printf 'Error configuring COM port.\n' > "$WORK/badport.expected"
expect_file "$WORK/badport.tail" "$WORK/badport.expected" "badport: the last line of standard output"
head -n 1 "$WORK/badport.out" | grep -qxF "Reading configuration data from $CFG_DIR/orb5mon.cfg." ||
    fail "badport: the configuration was not read first"
[ "$(head -c -28 "$WORK/badport.out" | tail -n +2 | tr -d '\n' | wc -c)" = \
  "$(head -c -28 "$WORK/badport.out" | tail -n +2 | wc -c)" ] || fail "badport: more lines than the loading texts"
untouched badport

# A stale COM1 that now names a tmux pane's terminal: refused, told as a port that
# cannot be opened, with the process whose terminal it is; nothing reaches that pane,
# its settings stay.
tm new-window -d -t orb -n victim "sleep 170"
VICTIM=$(tm display -p -t orb:victim '#{pane_tty}')
victim_modes=$(stty -g < "$VICTIM")
run_monitor othertty "$VICTIM" "$CFG_DIR" /a
check_end othertty 2
holder=$(sed -n "s|^$VICTIM: the terminal of another session (process \([0-9]*\))\$|\1|p" "$WORK/othertty.out")
{ [ -n "$holder" ] && [ "$(ps -o tty= -p "$holder" | tr -d ' ')" = "${VICTIM#/dev/}" ]; } ||
    fail "othertty: the process named is not the pane's: $(tail -1 "$WORK/othertty.out")"
{
    head -c -28 "$WORK/badport.out"
    printf 'Error configuring COM port.\n%s: the terminal of another session (process %s)\n' "$VICTIM" "$holder"
} > "$WORK/othertty.expected"
expect_file "$WORK/othertty.out" "$WORK/othertty.expected" "othertty: standard output"
untouched othertty
[ -z "$(screen victim | sed '/^$/d')" ] || fail "othertty: written into the pane: $(screen victim)"
[ "$(stty -g < "$VICTIM")" = "$victim_modes" ] || fail "othertty: the pane's terminal settings changed"

run_monitor fad "$PORT" "$CFG_DIR" /mf
check_end fad 0
{ head -c -28 "$WORK/badport.out"; usage_text; } > "$WORK/fad.expected"
expect_file "$WORK/fad.out" "$WORK/fad.expected" "fad: standard output"
printf '\300\300\377\300' > "$WORK/kiss_return"
wait_for 20 cmp -s "$WORK/port.log" "$WORK/kiss_return"
expect_file "$WORK/port.log" "$WORK/kiss_return" "fad: the bytes on the port"

finish
