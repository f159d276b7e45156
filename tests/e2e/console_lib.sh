# shellcheck shell=bash
# Shared by the console_*_test.sh end-to-end tests (on top of lib.sh): the console's test
# program con_show in an 80x25 tmux pane with the terminal modes kept before and after,
# the pane's rows and flags, and checks that show both sides byte for byte. Every wait
# gives up after 20 s.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
SHOW="$ORB_BIN/tests/console/con_show"
need "$SHOW"

# until_true COMMAND-STRING: the shell command comes true within 20 s, else a failure.
until_true() { wait_for 20 eval "$1" || fail "timed out waiting for: $1"; }
# check NAME EXPECTED ACTUAL: the two are the same, else a failure showing both (od -c).
check() {
    if [ "$2" != "$3" ]; then
        fail "$1"$'\n'" expected: $(printf %s "$2" | od -c | head -5)"$'\n'" actual:   $(printf %s "$3" | od -c | head -5)"
    fi
}
# check_row NAME N EXPECTED: row N (as row gives it) comes to be EXPECTED within 20 s,
# else the failure of check, which shows both.
check_row() {
    wait_for 20 row_is "$2" "$3" || check "$1" "$3" "$(row "$2")"
}
row_is() { [ "$(row "$1")" = "$2" ]; }
# pane FORMAT: a tmux format of the pane (#{alternate_on}, #{cursor_flag}).
pane() { tm display-message -p -t orb "$1"; }
alternate() { pane '#{alternate_on}'; }
# row N: row N of the pane alone, its escape sequences counted from the default state.
row() { tm capture-pane -p -e -t orb -S $(($1 - 1)) -E $(($1 - 1)); }
# screen_up: the alternate screen is on and the status line drawn on row 25.
screen_up() { [ "$(alternate)" = 1 ] && row 25 | grep -q status; }

# open_pane: a plain shell in the 80x25 pane "orb", colour allowed; returns at its prompt.
open_pane() {
    tm -f /dev/null new-session -d -s orb -x 80 -y 25 "env -u NO_COLOR TERM=tmux-256color PS1='$ ' bash --norc --noprofile"
    # shellcheck disable=SC2016  # the string is evaluated anew at each try
    until_true '[ -n "$(row 1)" ]'
}

# start_show PREFIX ARGS: con_show ARGS in the pane, run by PREFIX (as "env NO_COLOR=1")
# when one is given, after the runner's line $SHOW_SETUP; its pid lands in $WORK/pid,
# its output in $WORK/out, its status in $WORK/rc, stty -g before and after in
# $WORK/before and $WORK/after. Returns once the screen is up.
SHOW_SETUP=:
start_show() {
    rm -f "$WORK"/*
    cat >"$WORK/run.sh" <<RUN
$SHOW_SETUP
stty -g >$WORK/before
sh -c 'echo \$\$ >$WORK/pid; exec $1 $SHOW $2' >$WORK/out
echo \$? >$WORK/rc
stty -g >$WORK/after
RUN
    tm send-keys -t orb "bash $WORK/run.sh" Enter
    until_true screen_up
}
# finish_show NAME: waits for con_show's end; the terminal modes are as they were before
# it and the alternate screen is left.
finish_show() {
    until_true "[ -s $WORK/after ]"
    check "$1: stty -g" "$(cat "$WORK/before")" "$(cat "$WORK/after")"
    check "$1: alternate screen left" 0 "$(alternate)"
}
