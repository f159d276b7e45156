#!/usr/bin/env bash
# What start-up tells before the screen: an unknown option, an output that cannot
# start (the KISS server's port taken by another program: orbsim's own server) and a
# SATDATA folder that is not there are each told on standard error before the screen,
# shown on the message line of row 25, and listed on the statistics page; the archive's
# failure comes with its file and reason on that page and in the log. A TERM that
# cannot address the cursor ends the monitor before anything is opened (status 1).
. "$(dirname "$0")/orbsim_lib.sh"

start_sim --tcp 127.0.0.1:0 --seed 7 --duration 30 --interval 0.5
com1=$(head -1 "$WORK/sim.out")
port=${com1##*:}
printf 'kiss_server = %s\n' "$port" > "$WORK/station.cfg"

start_monitor "COM1=$com1" "SATDATA=$WORK/nosuch" "ORBSTATION=$WORK/station.cfg" -- -a /a
wait_for 10 screen_has "Page =   0" || fail "no screen"

unknown="Unrecognized argument '-a'."
nodata="SATDATA $WORK/nosuch: No such file or directory"
kiss="orb5mon: KISS server on 127.0.0.1:$port not started: Address already in use"
limits="Reading limits from $ORB_SRC/examples/orb5mon.lim"
printf '%s\n' "$unknown" "$limits" "$nodata" "$kiss" > "$WORK/stderr.want"
cmp -s <(head -4 "$WORK/stderr") "$WORK/stderr.want" || fail "standard error before the screen: $(cat "$WORK/stderr")"

# The first message on row 25: after the status line where it fits, else ending at
# column 80 on a row cleared first (nothing of the status line before it).
status="orb5mon  | tcp | 127.0.0.1:$port | Quill- 5 | PCE  | ARCHIVE ON  | "
if [ $(( ${#status} + ${#unknown} )) -le 80 ]; then
    want="$status$unknown"
else
    want=$(printf '%80s' "$unknown")
fi
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ "$(row 25)" = "$want" ]' || expect_row 25 "$want"
# The archive cannot be written: told in the log with its file and reason.
wait_for 10 grep -q "^Archive record not written: $WORK/nosuch/.*: No such file or directory$" "$WORK/stderr" ||
    fail "no archive failure in the log: $(cat "$WORK/stderr")"

# The statistics page lists the last three of them on its last rows.
tm send-keys -t orb f
wait_for 20 screen_has "Link statistics" || fail "no statistics page"
archive=$(sed -n 's/^\(Archive record not written: .*\)$/\1/p' "$WORK/stderr" | head -1)
# A message longer than the 78 columns keeps its first 25, "..." and its last 50.
[ ${#archive} -gt 78 ] && archive="${archive:0:25}...${archive: -50}"
# row_is N TEXT: row N is TEXT, its leading blanks aside.
row_is() { [ "$(row "$1" | sed 's/^ *//')" = "$2" ]; }
wait_for 20 row_is 22 "$nodata" || fail "row 22: '$(row 22)'"
wait_for 20 row_is 23 "$kiss" || fail "row 23: '$(row 23)'"
wait_for 20 row_is 24 "$archive" || fail "row 24: '$(row 24)'"
tm send-keys -t orb q
ended_normally
tm kill-server 2>/dev/null || true

# TERM=dumb: told, status 1, before the port or the screen.
rm -f "$WORK/status"
start_monitor "COM1=$com1" TERM=dumb -- /a
[ "$(wait_exit)" = 1 ] || fail "TERM=dumb: status $(cat "$WORK/status")"
[ "$(cat "$WORK/stderr")" = "TERM=dumb: this terminal cannot move its cursor, so the screen cannot be shown" ] ||
    fail "TERM=dumb: $(cat "$WORK/stderr")"
[ ! -s "$WORK/stdout" ] || fail "TERM=dumb: standard output: $(cat "$WORK/stdout")"
rm -f "$WORK/status"
tm kill-server 2>/dev/null || true
start_monitor "COM1=$com1" TERM=no-such-terminal -- /a
[ "$(wait_exit)" = 1 ] || fail "TERM unknown: status $(cat "$WORK/status")"
[ "$(cat "$WORK/stderr")" = "TERM=no-such-terminal: no terminfo entry for this terminal type" ] ||
    fail "TERM unknown: $(cat "$WORK/stderr")"
echo PASS
