# shellcheck shell=bash
# Shared by the unattended_*_test.sh scripts (on top of kiss_lib.sh): orb5mon /a in an
# 80x25 tmux pane on the far end's pseudo-terminal, with its process id, exit status,
# streams and the terminal settings before and after in files of $WORK/NAME.*.
. "$(dirname "${BASH_SOURCE[0]}")/kiss_lib.sh"

T0=1797800700  # 2026-12-20 21:05:00 UTC: frame k carries the time T0 + k

# frame K: the KISS frame of packet k (battery voltage 1000 + k counts); record K: its
# archive record.
frame() { "$kissframe" $((T0 + $1)) 0x2000 $((1000 + $1)); }
record() { "$kissframe" -a $((T0 + $1)) 0x2000 $((1000 + $1)); }

# heading_time K: the time field of the heading after frame k.
heading_time() { TZ=UTC date -d "@$((T0 + $1))" '+%b %d %H:%M:%S'; }

# run_unattended NAME DATA_DIR [ULIMIT_F]: orb5mon /a on $WORK/slave in tmux session
# NAME, archiving into DATA_DIR (with a file-size limit of ULIMIT_F blocks when given).
run_unattended() {
    local name=$1 data=$2 limit=${3:-unlimited}
    {
        echo "cd '$WORK'"
        echo "stty -g > '$WORK/$name.before'"
        echo "ulimit -f $limit"
        printf "bash -c 'echo \$\$ > %s; exec env COM1=%s SATDATA=%s SATCFG=%s %s /a' > %s 2> %s\n" \
            "$WORK/$name.pid" "$(cat "$WORK/slave")" "$data" "$ORB_SRC/examples" "$monitor" \
            "$WORK/$name.out" "$WORK/$name.err"
        echo "echo \$? > '$WORK/$name.rc.tmp'"
        echo "stty -g > '$WORK/$name.after'"
        echo "mv '$WORK/$name.rc.tmp' '$WORK/$name.rc'"
        echo "sleep 120"
    } > "$WORK/$name.sh"
    tm -f /dev/null new-session -d -s "$name" -x 80 -y 25 "bash '$WORK/$name.sh'"
    wait_for 10 test -s "$WORK/$name.pid" || fail "$name: orb5mon did not start"
    wait_for 10 pane_has "$name" "orb5mon  |" || fail "$name: no screen"
}

# pane_has NAME TEXT: some row of session NAME holds TEXT.
pane_has() { tm capture-pane -p -t "$1" | grep -qF -- "$2"; }
# pane_row NAME N: row N of session NAME, trailing blanks cut.
pane_row() { tm capture-pane -p -t "$1" | sed -n "${2}p" | sed 's/ *$//'; }

# received_since OFFSET FILE: what the far end received after its first OFFSET bytes is
# exactly FILE.
received_since() { tail -c +"$(($1 + 1))" "$WORK/received" | cmp -s - "$2"; }
received_size() { stat -c %s "$WORK/received" 2>/dev/null || echo 0; }

# send_frames NAME FIRST LAST: frames FIRST..LAST sent in one piece.
send_frames() {
    local k
    for ((k = $2; k <= $3; k++)); do frame "$k"; done > "$WORK/frames-$1"
    send "$1" "$WORK/frames-$1"
}
# expect_records FILE FIRST LAST: FILE holds exactly the records FIRST..LAST.
expect_records() {
    local k
    for ((k = $2; k <= $3; k++)); do record "$k"; done > "$WORK/expect.records"
    cmp -s "$1" "$WORK/expect.records" ||
        fail "archive $1: $(od -An -tx1 "$1" | head -5) wanted records $2..$3"
}
