#!/bin/bash
# Signals while the screen is up, in tmux: each signal that ends a process by default
# leaves the terminal exactly as found (stty -g, alternate screen off, cursor shown) and
# still ends the program by that signal; SIGXFSZ ends nothing; with the end-signal hook
# set, SIGTERM and SIGHUP reach the program, which ends by its own path.
set -u
. "$(dirname "$0")/lib.sh"
SHOW="$ORB_BIN/tests/console/con_show"
need "$SHOW"

# until_true COMMAND-STRING: the shell command comes true within 5 s, else a failure.
until_true() { wait_for 5 eval "$1" || fail "timed out waiting for: $1"; }
check() {  # name expected actual
    [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
pane() { tm display-message -p -t orb "$1"; }

tm -f /dev/null new-session -d -s orb -x 80 -y 25 "env -u NO_COLOR TERM=tmux-256color PS1='$ ' bash --norc --noprofile"
until_true '[ -n "$(tm capture-pane -p -t orb)" ]'

# Runs con_show in the pane with stty -g before and after, and its exit status.
start_show() {  # args
    rm -f "$WORK"/*
    cat >"$WORK/run.sh" <<RUN
ulimit -c 0
stty -g >$WORK/before
sh -c 'echo \$\$ >$WORK/pid; exec $SHOW $1' >$WORK/out
echo \$? >$WORK/rc
stty -g >$WORK/after
RUN
    tm send-keys -t orb "bash $WORK/run.sh" Enter
    until_true '[ "$(pane "#{alternate_on}")" = 1 ] && tm capture-pane -p -t orb | grep -q status'
}
finish_show() {  # name status output
    until_true "[ -s $WORK/after ]"
    check "$1: stty -g" "$(cat "$WORK/before")" "$(cat "$WORK/after")"
    check "$1: alternate screen" 0 "$(pane '#{alternate_on}')"
    check "$1: cursor shown" 1 "$(pane '#{cursor_flag}')"
    check "$1: exit status" "$2" "$(cat "$WORK/rc")"
    check "$1: output" "$3" "$(cat "$WORK/out")"
}

for sig in USR1 USR2 ALRM PIPE VTALRM PROF XCPU; do
    start_show ""
    kill -"$sig" "$(cat "$WORK/pid")"
    finish_show "SIG$sig" $((128 + $(kill -l "$sig"))) ""
done

# A file-size limit signal is ignored: the program goes on and ends on its key.
start_show ""
kill -XFSZ "$(cat "$WORK/pid")"
sleep 0.2
check "SIGXFSZ: still running" 1 "$(kill -0 "$(cat "$WORK/pid")" 2>/dev/null && echo 1)"
tm send-keys -t orb x
finish_show SIGXFSZ 0 "mode 3 key 120"

for sig in TERM HUP; do
    start_show hook
    kill -"$sig" "$(cat "$WORK/pid")"
    finish_show "hook SIG$sig" 0 "mode 3 signal $(kill -l "$sig")"
done
echo "PASS"
