# The live session that kiss_pty_test.sh and kiss_tcp_test.sh run over their links.
# run_live_session COM1=...: drives orb5mon /a through two good frames and a bad one.

T1=1797800700  # 2026-12-20 21:05:00 UTC
T2=1797800710

heading() { printf '  Page =   0| Num. to change page | H for Help | S for status | %s' "$1"; }

run_live_session() {
    mkdir "$work/data"
    start_monitor "$1" "SATDATA=$work/data" -- /a

    printf '\rkiss on\rrestart\r' > "$work/expect-start"
    wait_for 10 received_is "$work/expect-start" || fail "the TNC start commands: $(od -c "$work/received")"
    expect_row 25 "orb5mon  | 19200 baud | com1 | Quill- 5 | PCE  | ARCHIVE ON  | "

    # Battery voltage 1000 counts, battery current 2050.
    "$kissframe" $T1 0x2000 1000 2050 > "$work/f1"
    send f1 "$work/f1"
    wait_for 10 screen_has "Dec 20 21:05:00" || fail "frame 1 not shown"
    expect_row 1 "$(heading 'Dec 20 21:05:00')"
    expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '')$(slot 'Battery voltage' '')"
    expect_row 3 "$(slot 'Battery current' '     2.00 ')$(slot 'Battery current' '')$(slot 'Battery current' '')"

    # A frame whose check fails, then one with a second battery sample, the bus voltage
    # and two samples of panel +X (type 1 keeps the channel, type 0 then advances).
    "$kissframe" -x $((T1 + 5)) 0x2000 4000 > "$work/bad"
    "$kissframe" $T2 0x2000 1100 0x2002 3000 0x1064 0x0065 > "$work/f2"
    cat "$work/bad" "$work/f2" > "$work/f2-with-bad"
    send f2 "$work/f2-with-bad"
    wait_for 10 screen_has "Dec 20 21:05:10" || fail "frame 2 not shown"
    expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '     5.37 ')$(slot 'Battery voltage' '')"
    expect_row 4 "$(slot 'Bus voltage' '    18.30 ')$(slot 'Bus voltage' '')$(slot 'Panel +X current' '    50.50 ')"

    tmux -L "$sock" send-keys -t orb q
    ended_normally

    printf '\rkiss on\rrestart\r\300\300\377\300' > "$work/expect-all"
    wait_for 5 received_is "$work/expect-all" || fail "sent to the TNC: $(od -An -tx1 "$work/received")"

    "$kissframe" -a $T1 0x2000 1000 2050 > "$work/expect-archive"
    "$kissframe" -a $T2 0x2000 1100 0x2002 3000 0x1064 0x0065 >> "$work/expect-archive"
    [ "$(ls "$work/data")" = 126122021.5tp ] || fail "archive files: $(ls "$work/data")"
    cmp "$work/data/126122021.5tp" "$work/expect-archive" || fail "archive contents"
}
