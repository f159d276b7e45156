# shellcheck shell=bash
# Shared by the kiss_*_test.sh end-to-end tests (on top of lib.sh): the far end of the
# link (tests/e2e/kiss_peer.py), orb5mon in an 80x25 tmux pane, its screen rows, frames.
# Every wait gives up after its deadline.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

monitor=$ORB_BIN/monitor/orb5mon
kissframe=$ORB_BIN/tools/kissframe
need "$monitor" "$kissframe"

# start_peer pty|tcp: the far end of the link, in the background.
start_peer() {
    python3 "$ORB_SRC/tests/e2e/kiss_peer.py" "$1" "$WORK" 150 &
    E2E_PIDS+=($!)
    if [ "$1" = pty ]; then
        wait_for 10 test -s "$WORK/slave" || fail "no pseudo-terminal"
    else
        wait_for 10 test -s "$WORK/port" || fail "no TCP server"
    fi
}

# start_monitor ENV-ASSIGNMENTS... -- ARGS...: orb5mon in an 80x25 tmux pane; its exit
# status lands in $WORK/status, its standard output in $WORK/stdout. SATCFG is the
# examples' folder unless the assignments give another.
start_monitor() {
    local envs=() args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    args=("$@")
    printf '%q ' env "SATCFG=$ORB_SRC/examples" "${envs[@]}" "$monitor" "${args[@]}" > "$WORK/cmd"
    tm -f /dev/null new-session -d -s orb -x 80 -y 25 \
        "cd $WORK && $(cat "$WORK/cmd") > $WORK/stdout 2> $WORK/stderr; echo \$? > $WORK/status"
}

# start_station_monitor: orb5mon on start_peer's pseudo-terminal with the station file,
# configuration, data and home folders of $WORK (station.cfg, cfg/, data/, home/), once
# its TNC is started (the start commands reached the far end since the last start).
start_station_monitor() {
    rm -f "$WORK/status"
    local before=0
    [ -e "$WORK/received" ] && before=$(wc -c < "$WORK/received")
    start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
        "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" "SATCFG=$WORK/cfg" --
    printf '\rkiss on\rrestart\r' > "$WORK/expect-start"
    wait_for 10 eval "tail -c +$((before + 1)) '$WORK/received' | cmp -s - '$WORK/expect-start'" ||
        fail "the TNC start commands"
}

# row N: line N of the screen, trailing blanks cut.
row() {
    tm capture-pane -p -t orb | sed -n "${1}p" | sed 's/ *$//'
}

# slot NAME VALUE: one 26-column slot of a telemetry page, the name in 16 columns and
# the value field in 10.
slot() { printf '%-16.16s%-10s' "$1" "$2"; }

# screen_has TEXT: some row holds TEXT.
screen_has() {
    tm capture-pane -p -t orb | grep -qF -- "$1"
}

# expect_row N TEXT: row N is exactly TEXT (trailing blanks aside).
expect_row() {
    local got
    got=$(row "$1")
    [ "$got" = "$(printf '%s' "$2" | sed 's/ *$//')" ] || fail "row $1: got '$got', expected '$2'"
}

# port_ready: the monitor has set its port up (the far end has the TNC start, sent once
# the line is set up); bytes sent before that may be flushed with the port's opening.
port_ready() {
    wait_for 30 grep -q restart "$WORK/received" || fail "the monitor did not start the TNC"
}

# send NAME BYTES-FILE: hands a file to the far end, which sends it as a whole.
send() {
    cp "$2" "$WORK/$1.tmp"
    mv "$WORK/$1.tmp" "$WORK/send-$1.bin"
    wait_for 10 test -e "$WORK/send-$1.sent" || fail "the far end did not send $1"
}

# received_is FILE: the far end has received exactly the bytes of FILE.
received_is() {
    cmp -s "$WORK/received" "$1"
}

# wait_exit: the monitor ended; its status.
wait_exit() {
    wait_for 20 test -s "$WORK/status" || fail "the monitor did not end"
    cat "$WORK/status"
}

# usage_printed: the monitor's standard output ends with its usage text, exactly (the
# bytes of tests/fixtures/orb5mon_usage.txt).
usage_printed() {
    local expect=$ORB_SRC/tests/fixtures/orb5mon_usage.txt n
    n=$(wc -c < "$expect")
    tail -c "$n" "$WORK/stdout" | cmp -s - "$expect"
}

# ended_normally: the monitor ended with status 0 and its usage text.
ended_normally() {
    [ "$(wait_exit)" = 0 ] || fail "exit status $(cat "$WORK/status")"
    usage_printed || fail "no usage text: $(cat "$WORK/stdout")"
}
