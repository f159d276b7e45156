# shellcheck shell=bash
# Shared by the monitor's end-to-end tests (on top of lib.sh): an 80x25 pane of the
# script's tmux server, a pseudo-terminal that COM1 names, a run of orb5mon in the pane
# with its streams, exit status and terminal settings (stty -g before and after) kept in
# files. Everything stops by itself.

set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ORB5MON="$ORB_BIN/monitor/orb5mon"
need "$ORB5MON"

# The configuration: the bundled example (the golden screens of tests/fixtures show it).
CFG_DIR="$WORK/cfg"
mkdir -p "$CFG_DIR"
cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$CFG_DIR/"

# start_pty NAME: a held pseudo-terminal; its path in $WORK/NAME.path, what reaches it
# in $WORK/NAME.log.
start_pty() {
    python3 "$ORB_SRC/tests/e2e/pty_hold.py" "$WORK/$1.path" "$WORK/$1.log" 150 &
    E2E_PIDS+=($!)
    wait_for 10 test -s "$WORK/$1.path" || fail "no pseudo-terminal"
}

printf 'set -g status off\nset -g remain-on-exit on\n' > "$WORK/tmux.conf"
tm -f "$WORK/tmux.conf" new-session -d -s orb -x 80 -y 25 "sleep 170" ||
    fail "tmux did not start"

# run_monitor NAME COM1 SATCFG ARGS...: runs orb5mon in a fresh window NAME; files
# $WORK/NAME.{pid,out,err,rc,before,after}. The window stays until the server ends.
run_monitor() {
    local name=$1 com1=$2 satcfg=$3
    shift 3
    local script="$WORK/$name.sh"
    {
        echo "cd '$WORK'"
        echo "stty -g > '$WORK/$name.before'"
        echo "clear"
        printf "bash -c 'echo \$\$ > %s; exec env -u SATDATA -u COMIN -u NO_COLOR COM1=%s SATCFG=%s %s" \
            "$WORK/$name.pid" "$com1" "$satcfg" "$ORB5MON"
        for a in "$@"; do printf " %q" "$a"; done
        printf "' > '%s' 2> '%s'\n" "$WORK/$name.out" "$WORK/$name.err"
        echo "echo \$? > '$WORK/$name.rc.tmp'"
        echo "stty -g > '$WORK/$name.after'"
        echo "mv '$WORK/$name.rc.tmp' '$WORK/$name.rc'"
        echo "echo DONE"
        echo "sleep 170"
    } > "$script"
    tm new-window -d -t orb -n "$name" "bash '$script'"
}

# screen NAME: the window's 25 rows as plain text.
screen() {
    tm capture-pane -p -t "orb:$1"
}

# row NAME N: row N of the window.
row() {
    screen "$1" | sed -n "${2}p"
}

# rows_are NAME N...: rows N... of the window are ${WANT[N]} (tmux leaves out the blanks
# at the end of a row; so does the comparison).
rows_are() {
    local name=$1 n
    shift
    for n in "$@"; do
        [ "$(row "$name" "$n" | sed 's/ *$//')" = "${WANT[$n]}" ] || return 1
    done
}

# expect_rows NAME N...: rows N... come to be ${WANT[N]} within 10 seconds; else one
# failure that names each row that differs.
expect_rows() {
    local name=$1 n
    shift
    wait_for 10 rows_are "$name" "$@" && return 0
    local wrong=""
    for n in "$@"; do
        rows_are "$name" "$n" || wrong+=$'\n'"row $n: '$(row "$name" "$n")' wanted '${WANT[$n]}'"
    done
    fail "$name: rows differ$wrong"
}

keys() {
    tm send-keys -t "orb:$1" "${@:2}"
}

# finished NAME: orb5mon has ended and its status is known.
finished() {
    test -s "$WORK/$1.rc"
}

# check_end NAME STATUS: ended with STATUS and left the terminal settings as found.
check_end() {
    wait_for 10 finished "$1" || fail "$1: orb5mon did not end"
    [ "$(cat "$WORK/$1.rc")" = "$2" ] || fail "$1: exit status $(cat "$WORK/$1.rc"), wanted $2"
    cmp -s "$WORK/$1.before" "$WORK/$1.after" || fail "$1: terminal settings changed"
}

# expect_file FILE EXPECTED_FILE WHAT: the file equals the expected bytes.
expect_file() {
    cmp -s "$1" "$2" || fail "$3 differs:"$'\n'"$(diff <(od -c "$2") <(od -c "$1") | head -20)"
}

# The usage text that every normal end prints (tests/fixtures/orb5mon_usage.txt).
usage_text() {
    cat "$ORB_SRC/tests/fixtures/orb5mon_usage.txt"
}

# finish: every check has passed (a failed one ended the script).
finish() {
    echo "all checks passed"
    exit 0
}
