#!/usr/bin/env bash
# The monitor across link losses, with orbsim as the TNC and --drop-every closing its
# line mid-pass.
# pty: COM1 is a symbolic link to orbsim's --link. At the first drop our link is pointed
# at nothing for a few seconds: the monitor stays up and idle, shows LINK DOWN after the
# status line (on the last line of a terminal too small for row 25), and takes the new pseudo-terminal up once the link names it again. The
# second drop comes back at once. orbsim's new TNC starts in command mode and sends
# frames only after the TNC start, so frames after each return show that the monitor
# sent it again. The archive lists exactly the samples orbsim logged as sent.
# tcp: the server closes and reopens on the same port: the monitor is connected again
# (how soon is measured in bench/serial_link_bench), shows and archives the frames after
# it, and never sends a byte.
. "$(dirname "$0")/orbsim_lib.sh"
need "$(command -v ss)"

T0=1797800700  # the first packet of a pass with --seed and no --start
STATUS="orb5mon  | 19200 baud | com1 | Quill- 5 | PCE  | ARCHIVE ON  |"
TCP_STATUS="orb5mon  | tcp | 127.0.0.1:PORT | Quill- 5 | PCE  | ARCHIVE ON  |"

# run_mon COM1 DATA: orb5mon /a in the 80x25 pane of session orb; its pid in $WORK/pid.
run_mon() {
    rm -f "$WORK/pid" "$WORK/status"
    printf "bash -c 'echo \$\$ > %s; exec env COM1=%s SATDATA=%s SATCFG=%s %s /a' > %s 2> %s; echo \$? > %s; sleep 60\n" \
        "$WORK/pid" "$1" "$2" "$ORB_SRC/examples" "$monitor" "$WORK/stdout" "$WORK/stderr" \
        "$WORK/status" > "$WORK/mon.sh"
    tm -f /dev/null new-session -d -s orb -x 80 -y 25 "bash '$WORK/mon.sh'"
    wait_for 10 test -s "$WORK/pid" || fail "orb5mon did not start"
    wait_for 10 screen_has "orb5mon  |" || fail "no screen"
}
alive() { kill -0 "$(cat "$WORK/pid")" 2>/dev/null; }
# cpu_ticks: user and system time of the monitor, all threads, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$(cat "$WORK/pid")/stat"; }
row25_is() { [ "$(row 25)" = "$1" ]; }
# shown_time K: the heading shows the time of packet k.
shown_time() { screen_has "$(TZ=UTC date -d "@$((T0 + $1))" '+%b %d %H:%M:%S')"; }
# logged_after K: orbsim logged a sample of a packet later than packet k.
logged_after() { awk -v t=$((T0 + $2)) '$1 > t { f = 1 } END { exit !f }' "$1"; }

# The whole pass checked: the archive's samples are exactly those orbsim logged as sent.
listing_is_log() {
    local archive
    archive=$(one_archive "$1")
    # shellcheck disable=SC2017  # whole records: 23 samples to a record of 56 bytes
    wait_for 20 size_at_least "$archive" $(( $(wc -l < "$2") / 23 * 56 )) ||
        fail "archive $archive shorter than the log $2"
    quit_monitor
    listing_samples "$archive" > "$WORK/got"
    cmp -s "$WORK/got" "$2" || fail "listing differs from $2: $(diff "$WORK/got" "$2" | head)"
}

# --- pty behind a symbolic link; drops at 6 s and 12 s.
mkdir "$WORK/pty"
start_sim --pty --link "$WORK/sim-link" --seed 6 --duration 18 --drop-every 6 --log "$WORK/pty.log"
ln -s "$WORK/sim-link" "$WORK/tnc"
run_mon "$WORK/tnc" "$WORK/pty"
wait_for 10 logged_after "$WORK/pty.log" 0 || fail "pty: no frame before the first drop"
first=$(readlink "$WORK/sim-link")
# The monitor holds the device open; the link now names nothing for the next reopen.
ln -sfn "$WORK/absent" "$WORK/tnc"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(readlink "$WORK/sim-link")" != "$first" ]' || fail "pty: orbsim did not drop"
wait_for 20 row25_is "$STATUS LINK DOWN" || fail "pty: no LINK DOWN: '$(row 25)'"
# Away: up, and asleep but for one reopen a second. The two seconds are a window that
# is watched, not a wait: a busy machine makes them longer, never the monitor's ticks.
before=$(cpu_ticks)
sleep 2
after=$(cpu_ticks)
alive || fail "pty: the monitor ended while the device was away"
[ $((after - before)) -le 4 ] || fail "pty: $((after - before)) ticks of CPU in 2 s while away"
row25_is "$STATUS LINK DOWN" || fail "pty: LINK DOWN went while away: '$(row 25)'"
# A terminal too small for row 25 shows LINK DOWN beside its hint on its last line.
tm set-option -t orb window-size manual >/dev/null 2>&1
tm resize-window -t orb -x 60 -y 20
# shellcheck disable=SC2034  # read by the string that wait_for evaluates
SMALL="$(printf '%-50s %s' 'Too small: needs 80x25' 'LINK DOWN')"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ "$(row 20)" = "$SMALL" ]' || fail "pty: small terminal's last line: '$(row 20)'"
tm resize-window -t orb -x 80 -y 25
wait_for 20 row25_is "$STATUS LINK DOWN" || fail "pty: row 25 after the resize: '$(row 25)'"
ln -sfn "$WORK/sim-link" "$WORK/tnc"
back=$(( $(tail -1 "$WORK/pty.log" | cut -d' ' -f1) - T0 ))
wait_for 20 row25_is "$STATUS" || fail "pty: LINK DOWN stayed: '$(row 25)'"
wait_for 20 logged_after "$WORK/pty.log" "$((back + 1))" || fail "pty: no frame after the return"
wait_for 20 shown_time "$(( $(tail -1 "$WORK/pty.log" | cut -d' ' -f1) - T0 ))" ||
    fail "pty: the frame after the return not shown"
# The second drop: the link names the new device at once.
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(tail -1 "$WORK/pty.log" | cut -d" " -f1)" -gt $((T0 + 13)) ]' ||
    fail "pty: no frame after the second drop: $(tail -1 "$WORK/pty.log")"
sim_ended
alive || fail "pty: the monitor ended"
listing_is_log "$WORK/pty" "$WORK/pty.log"
tm kill-server 2>/dev/null || true

# --- tcp: the server closes and reopens on its port at 4 s and 8 s.
mkdir "$WORK/tcp"
start_sim --tcp 127.0.0.1:0 --seed 7 --duration 11 --interval 0.25 --drop-every 4 --log "$WORK/tcp.log"
launched=${EPOCHREALTIME//[.,]/}
com1=$(head -1 "$WORK/sim.out")
port=${com1##*:}
run_mon "$com1" "$WORK/tcp"
# conn: "LOCAL-PORT BYTES-SENT" of the monitor's connection to the server, if any.
conn() {
    ss -tniH state established "( dport = :$port )" | awk '
        /^[0-9]/ { n = split($3, a, ":"); p = a[n]; next }
        p != "" { s = 0; if (match($0, /bytes_sent:[0-9]+/)) s = substr($0, RSTART + 11, RLENGTH - 11)
                  print p, s; exit }'
}
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ -n "$(conn)" ]' || fail "tcp: the monitor did not connect"
read -r first _ < <(conn)
# Watch the connection until the monitor holds a new one, and that it never sends.
end=$(( launched + 30000000 ))
changed=
while [ "${EPOCHREALTIME//[.,]/}" -lt "$end" ]; do
    read -r p s < <(conn; echo) || true
    [ -n "${s:-}" ] && [ "$s" != 0 ] && fail "tcp: the monitor sent $s bytes to the server"
    if [ -n "${p:-}" ] && [ "$p" != "$first" ]; then
        changed=1
        break
    fi
    sleep 0.05
done
[ -n "$changed" ] || fail "tcp: no new connection after the drop"
wait_for 20 logged_after "$WORK/tcp.log" 5 || fail "tcp: no frame after the return"
wait_for 20 shown_time "$(( $(tail -1 "$WORK/tcp.log" | cut -d' ' -f1) - T0 ))" ||
    fail "tcp: the frame after the return not shown"
row25_is "${TCP_STATUS/PORT/$port}" || fail "tcp: status row '$(row 25)'"
sim_ended
read -r p s < <(conn; echo) || true
[ -z "${s:-}" ] || [ "$s" = 0 ] || fail "tcp: the monitor sent $s bytes to the server"
logged_after "$WORK/tcp.log" 9 || fail "tcp: no frame after the second drop"
listing_is_log "$WORK/tcp" "$WORK/tcp.log"
echo PASS
