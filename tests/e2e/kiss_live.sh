# shellcheck shell=bash
# The live session that kiss_pty_test.sh and kiss_tcp_test.sh run over their links.
# run_live_session COM1=... [kiss-only]: drives orb5mon /a through two good frames and a
# bad one. A KISS-only peer (kiss-only) is sent neither the TNC start nor the return frame.

T1=1797800700  # 2026-12-20 21:05:00 UTC
T2=1797800710

heading() { printf '  Page =   0| Num. to change page | H for Help | S for status | %s' "$1"; }

# shellcheck disable=SC2154  # kissframe comes from kiss_lib.sh, sourced by the script
run_live_session() {
    mkdir "$WORK/data"
    start_monitor "$1" "SATDATA=$WORK/data" -- /a

    local start='\rkiss on\rrestart\r' back='\300\300\377\300'
    [ "${2:-}" = kiss-only ] && start='' back=''
    printf '%b' "$start" > "$WORK/expect-start"
    wait_for 10 received_is "$WORK/expect-start" || fail "the TNC start commands: $(od -c "$WORK/received")"
    # A TCP port has no line speed: its kind and its peer stand in the status line.
    local line='19200 baud | com1'
    case "$1" in COM1=tcp:*) line="tcp | ${1#COM1=tcp:}" ;; COM1=tnc+tcp:*) line="tnc+tcp | ${1#COM1=tnc+tcp:}" ;; esac
    expect_row 25 "orb5mon  | $line | Quill- 5 | PCE  | ARCHIVE ON  | "

    # Battery voltage 1000 counts, battery current 2050.
    "$kissframe" $T1 0x2000 1000 2050 > "$WORK/f1"
    send f1 "$WORK/f1"
    wait_for 10 screen_has "Dec 20 21:05:00" || fail "frame 1 not shown"
    expect_row 1 "$(heading 'Dec 20 21:05:00')"
    expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '')$(slot 'Battery voltage' '')"
    expect_row 3 "$(slot 'Battery current' '     2.00 ')$(slot 'Battery current' '')$(slot 'Battery current' '')"

    # A frame whose check fails, then one with a second battery sample, the bus voltage
    # and two samples of panel +X (type 1 keeps the channel, type 0 then advances).
    "$kissframe" -x $((T1 + 5)) 0x2000 4000 > "$WORK/bad"
    "$kissframe" $T2 0x2000 1100 0x2002 3000 0x1064 0x0065 > "$WORK/f2"
    cat "$WORK/bad" "$WORK/f2" > "$WORK/f2-with-bad"
    send f2 "$WORK/f2-with-bad"
    wait_for 10 screen_has "Dec 20 21:05:10" || fail "frame 2 not shown"
    expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '     5.37 ')$(slot 'Battery voltage' '')"
    expect_row 4 "$(slot 'Bus voltage' '    18.30 ')$(slot 'Bus voltage' '')$(slot 'Panel +X current' '    50.50 ')"

    tm send-keys -t orb q
    ended_normally

    printf '%b' "$start$back" > "$WORK/expect-all"
    wait_for 20 received_is "$WORK/expect-all" || fail "sent to the TNC: $(od -An -tx1 "$WORK/received")"

    "$kissframe" -a $T1 0x2000 1000 2050 > "$WORK/expect-archive"
    "$kissframe" -a $T2 0x2000 1100 0x2002 3000 0x1064 0x0065 >> "$WORK/expect-archive"
    [ "$(ls "$WORK/data")" = 126122021.5tp ] || fail "archive files: $(ls "$WORK/data")"
    cmp "$WORK/data/126122021.5tp" "$WORK/expect-archive" || fail "archive contents"
}
