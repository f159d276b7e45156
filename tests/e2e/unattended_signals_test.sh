#!/usr/bin/env bash
# SIGTERM and SIGHUP end orb5mon as the quit key does: terminal settings as found, the
# KISS return frame sent to the TNC, the usage text, status 0 and every record in the
# archive. kill -9 after N accepted frames leaves exactly N whole records.
. "$(dirname "$0")/unattended_lib.sh"

start_peer pty
printf '\rkiss on\rrestart\r' > "$WORK/start"
printf '\rkiss on\rrestart\r\300\300\377\300' > "$WORK/start-and-return"

for sig in TERM HUP; do
    offset=$(received_size)
    mkdir "$WORK/data-$sig"
    run_unattended "$sig" "$WORK/data-$sig"
    wait_for 10 received_since "$offset" "$WORK/start" || fail "$sig: no TNC start"
    send_frames "$sig" 1 3
    wait_for 10 pane_has "$sig" "$(heading_time 3)" || fail "$sig: frame 3 not shown"
    kill -"$sig" "$(cat "$WORK/$sig.pid")"
    wait_for 10 test -s "$WORK/$sig.rc" || fail "$sig: orb5mon did not end"
    [ "$(cat "$WORK/$sig.rc")" = 0 ] || fail "$sig: exit status $(cat "$WORK/$sig.rc")"
    cmp -s "$WORK/$sig.before" "$WORK/$sig.after" || fail "$sig: terminal settings changed"
    tail -c "$(wc -c < "$ORB_SRC/tests/fixtures/orb5mon_usage.txt")" "$WORK/$sig.out" |
        cmp -s - "$ORB_SRC/tests/fixtures/orb5mon_usage.txt" || fail "$sig: no usage text"
    # Only what loading says before the screen is up.
    [ "$(cat "$WORK/$sig.err")" = "Reading limits from $ORB_SRC/examples/orb5mon.lim" ] ||
        fail "$sig: standard error: $(cat "$WORK/$sig.err")"
    wait_for 20 received_since "$offset" "$WORK/start-and-return" ||
        fail "$sig: sent to the TNC: $(tail -c +$((offset + 1)) "$WORK/received" | od -An -tx1)"
    [ "$(ls "$WORK/data-$sig")" = 126122021.5tp ] || fail "$sig: archive files: $(ls "$WORK/data-$sig")"
    expect_records "$WORK/data-$sig/126122021.5tp" 1 3
    tm kill-session -t "$sig"
done

# kill -9: no handler runs, yet each accepted frame's record is already whole in the file.
mkdir "$WORK/data-kill"
run_unattended kill "$WORK/data-kill"
send_frames kill 1 7
wait_for 10 pane_has kill "$(heading_time 7)" || fail "kill: frame 7 not shown"
kill -9 "$(cat "$WORK/kill.pid")"
wait_for 10 test -s "$WORK/kill.rc" || fail "kill: orb5mon did not end"
[ "$(cat "$WORK/kill.rc")" = 137 ] || fail "kill: exit status $(cat "$WORK/kill.rc")"
expect_records "$WORK/data-kill/126122021.5tp" 1 7
echo "PASS"
