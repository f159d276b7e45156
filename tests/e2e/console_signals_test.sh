#!/bin/bash
# Signals while the screen is up, in tmux: each signal that ends a process by default
# leaves the terminal exactly as found (stty -g, alternate screen off, cursor shown) and
# still ends the program by that signal; SIGXFSZ ends nothing; with the end-signal hook
# set, SIGTERM and SIGHUP reach the program, which ends by its own path.
set -u
. "$(dirname "$0")/console_lib.sh"

open_pane
# A signal that dumps core by default leaves no core file behind.
SHOW_SETUP='ulimit -c 0'
# finish_signal NAME STATUS OUTPUT: con_show has ended with the terminal as found, the
# cursor shown, exit status STATUS and standard output OUTPUT.
finish_signal() {
    finish_show "$1"
    check "$1: cursor shown" 1 "$(pane '#{cursor_flag}')"
    check "$1: exit status" "$2" "$(cat "$WORK/rc")"
    check "$1: output" "$3" "$(cat "$WORK/out")"
}

for sig in USR1 USR2 ALRM PIPE VTALRM PROF XCPU; do
    start_show "" ""
    kill -"$sig" "$(cat "$WORK/pid")"
    finish_signal "SIG$sig" $((128 + $(kill -l "$sig"))) ""
done

# A file-size limit signal is ignored: the program goes on and ends on its key. The
# signal is pending before kill returns, so it is taken before the key is read: the end
# by the key with status 0 shows that it ended nothing.
start_show "" ""
kill -XFSZ "$(cat "$WORK/pid")"
tm send-keys -t orb x
finish_signal SIGXFSZ 0 "mode 3 key 120"

for sig in TERM HUP; do
    start_show "" hook
    kill -"$sig" "$(cat "$WORK/pid")"
    finish_signal "hook SIG$sig" 0 "mode 3 signal $(kill -l "$sig")"
done
echo "PASS"
