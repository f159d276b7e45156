#!/usr/bin/env bash
# Two satellites at one station: a station file with two satellite lines, the example
# configuration and a second one made from it with its own number and source address.
# Two orbsim passes, the second's frames given the second satellite's address, reach
# orb5mon /a interleaved over a pseudo-terminal: each satellite's archive, in its own
# folder, lists exactly the samples of its pass; the screen shows the first satellite,
# tells the second one's packets on row 25 and shows the second after Tab. Two
# configurations with one source address end the start, naming both (--check tells it).
. "$(dirname "$0")/orbsim_lib.sh"

cfg=$WORK/cfg
mkdir -p "$cfg"
cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$cfg/"
sed -e 's/^o satnum = 5$/o satnum = 3/' -e 's/^o norad = .*/o norad = 99503/' \
    "$cfg/orb5mon.cfg" > "$cfg/quill3.cfg"
echo 'o source = QUILL3-11' >> "$cfg/quill3.cfg"
cp "$cfg/orb5mon.lim" "$cfg/quill3.lim"
printf 'satellite = orb5mon\nsatellite = quill3\n' > "$WORK/station.cfg"

# Two configurations that want one address: the start ends before a port or a screen.
cp "$cfg/orb5mon.cfg" "$cfg/twin.cfg"
cp "$cfg/orb5mon.lim" "$cfg/twin.lim"
printf 'satellite = orb5mon\nsatellite = twin\n' > "$WORK/twins.cfg"
rc=0
(cd "$WORK" && ORBSTATION="$WORK/twins.cfg" SATCFG="$cfg" COM1=/dev/null timeout 20 \
    "$monitor" < /dev/null > "$WORK/twins.out" 2> "$WORK/twins.err") || rc=$?
[ "$rc" = 1 ] || fail "two satellites of one address: status $rc"
[ "$(tail -1 "$WORK/twins.err")" = "orb5mon: satellites orb5mon and twin have the same source address QUILL5-11" ] ||
    fail "two satellites of one address: $(cat "$WORK/twins.err")"

rc=0
(cd "$WORK" && ORBSTATION="$WORK/twins.cfg" SATCFG="$cfg" timeout 20 "$monitor" --check \
    > "$WORK/twins.check" 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "--check of two satellites of one address: status $rc"
[ "$(cat "$WORK/twins.check")" = "orb5mon: satellites orb5mon and twin have the same source address QUILL5-11" ] ||
    fail "--check of two satellites of one address: $(cat "$WORK/twins.check")"

# The passes: the first plain, the second with frames of another station and bad checks
# among its own; it is the longer, so the stream ends with it.
"$orbsim" --seed 4 --duration 12 --fast --output "$WORK/a.kiss" --log "$WORK/a.log" 2> "$WORK/a.err"
"$orbsim" --seed 5 --start 1797800703 --duration 12 --fast --other 0.3 --bad-check 0.2 \
    --output "$WORK/b.kiss" --log "$WORK/b.log" 2> "$WORK/b.err"
python3 "$ORB_SRC/tests/e2e/kiss_interleave.py" "$WORK/both.kiss" "$WORK/a.kiss" "$WORK/b.kiss:QUILL3"

start_peer pty
mkdir -p "$WORK/data"
# As start_monitor runs it, with the two configurations' folder.
printf '%q ' env "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "SATDATA=$WORK/data" \
    "SATCFG=$cfg" "$monitor" /a /b9600 > "$WORK/cmd"
tm -f /dev/null new-session -d -s orb -x 80 -y 25 \
    "cd $WORK && $(cat "$WORK/cmd") > $WORK/stdout 2> $WORK/stderr; echo \$? > $WORK/status"
port_ready
send both "$WORK/both.kiss"


# Each satellite's archive in its folder: the samples of its pass's good frames.
for sat in orb5mon:a quill3:b; do
    name=${sat%%:*} log=$WORK/${sat##*:}.log
    wait_for 20 has_files "$WORK/data/$name" || fail "$name: no archive"
    archive=$(one_archive "$WORK/data/$name")
    # A frame of the pass: 23 samples logged, a record of 56 bytes archived.
    frames=$(( $(wc -l < "$log") / 23 ))
    wait_for 20 size_at_least "$archive" $(( frames * 56 )) || fail "$name: archive short"
done
[ "$(ls "$WORK/data")" = "$(printf 'orb5mon\nquill3')" ] || fail "data folder: $(ls "$WORK/data")"


# The screen: the first satellite's page, its status line, and the second one's last
# packet told on row 25; after Tab the second's page and status line.
screen_is() {
    cmp -s <(tm capture-pane -p -t orb | sed 's/ *$//') <(sed 's/ *$//' "$1")
}
expect_screen() {
    wait_for 15 screen_is "$1" ||
        fail "screen differs from $(basename "$1"):"$'\n'"$(diff <(tm capture-pane -p -t orb) "$1")"
}
expect_screen "$ORB_SRC/tests/fixtures/orb5mon_two_sats_first.txt"
tm send-keys -t orb Tab
# The notice of the second satellite goes once its time is up; the page comes at once.
expect_screen "$ORB_SRC/tests/fixtures/orb5mon_two_sats_second.txt"
# The shown satellite's snapshot and channel report, in its folder.
tm send-keys -t orb d
tm send-keys -t orb w
wait_for 10 test -s "$WORK/data/quill3/cfgspool" || fail "no channel report in quill3/"
wait_for 10 grep -q "^Config file: quill3" "$WORK/data/quill3/spool.tlm" || fail "no snapshot of quill3"
grep -q "^From file quill3\." "$WORK/data/quill3/cfgspool" || fail "report: $(head -2 "$WORK/data/quill3/cfgspool")"
if [ -e "$WORK/data/spool.tlm" ] || [ -e "$WORK/cfgspool" ]; then
    fail "a snapshot or report outside quill3/"
fi
tm send-keys -t orb Tab
# The answer of w (the report's path, too long to stand beside the status line) holds
# row 25 alone for its 10 s, which may run past the Tab: a bound beyond that.
wait_for 30 screen_has "| Quill- 5 |" || fail "Tab did not come back to the first satellite"
# The help screen lists Tab in place of the slot selection's.
tm send-keys -t orb h
wait_for 10 screen_has "Any key to continue" || fail "no help screen"
expect_row 20 "Cursor keys                   Select a slot on a telemetry page"
expect_row 22 "Tab                           Next satellite (1 of 2 shown)"
tm send-keys -t orb Space
wait_for 10 screen_has "Page =   0" || fail "the help screen stayed"

quit_monitor
for sat in orb5mon:a quill3:b; do
    name=${sat%%:*} log=$WORK/${sat##*:}.log
    # Beside the archive now: the second satellite's snapshot and report.
    archives=("$WORK/data/$name"/*.5tp)
    [ "${#archives[@]}" = 1 ] || fail "$name: archives ${archives[*]}"
    listing_samples "${archives[0]}" > "$WORK/$name.got"
    cmp -s "$WORK/$name.got" "$log" ||
        fail "$name: archive differs from its pass: $(diff "$WORK/$name.got" "$log" | head)"
done
echo PASS
