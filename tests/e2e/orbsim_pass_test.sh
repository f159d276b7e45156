#!/usr/bin/env bash
# orbsim flying a real pass: the element set of a satellite that rises over the station
# seconds from now (passtle), orbsim --elements on a pseudo-terminal into orb5mon /a. The
# frames go out from AOS to LOS and at no other time, stamped and sent on the clock, and
# the archive lists exactly the samples of orbsim's log.
. "$(dirname "$0")/orbsim_lib.sh"

passtle=$ORB_BIN/tools/passtle
need "$passtle"
station=52.1234,-4.3211,120

# The pass rises and sets half a second after a whole second (passtle counts from the
# whole second now), clear of the seconds the frames are due at.
"$passtle" --station "$station" --rise-in 10.5 --up 12 > "$WORK/sat.tle" 2> "$WORK/pass.txt" ||
    fail "passtle: $(cat "$WORK/pass.txt")"
read -r _ aos los _ < "$WORK/pass.txt"
iso() { date -u -d "@$(printf %.0f "$1")" +%FT%TZ; }

mkdir "$WORK/data"
before=$(date +%s)
start_sim --elements "$WORK/sat.tle" --station "$station" --duration 60 --pty --log "$WORK/sim.log"
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "SATDATA=$WORK/data" -- /a
sim_ended
after=$(date +%s)
[ "$(head -1 "$WORK/sim.err")" = "orbsim: orb5mon: a pass from $(iso "$aos") to $(iso "$los"), 0.0 degrees high" ] ||
    fail "the pass told: $(head -1 "$WORK/sim.err")"

# A cycle a second from a whole second of the clock: a frame for every second from AOS
# (included) to LOS (excluded), 23 samples each, and orbsim still sending at LOS.
awk -v a="$aos" -v l="$los" 'BEGIN { for (t = int(a) + (a > int(a)); t < l; t++) print t }' > "$WORK/want.times"
awk '{ print $1 }' "$WORK/sim.log" | uniq > "$WORK/got.times"
cmp "$WORK/want.times" "$WORK/got.times" || fail "frame times: $(paste -d' ' "$WORK/want.times" "$WORK/got.times" | head)"
frames=$(wc -l < "$WORK/want.times")
[ "$(wc -l < "$WORK/sim.log")" = $(( frames * 23 )) ] || fail "log of $frames frames: $(wc -l < "$WORK/sim.log") lines"
{ [ "$(head -1 "$WORK/want.times")" -ge "$before" ] && [ "$after" -ge "${los%.*}" ]; } ||
    fail "not on the clock: started $before, ended $after, pass $aos to $los"

wait_for 20 has_files "$WORK/data" || fail "no archive"
archive=$(one_archive "$WORK/data")
wait_for 20 size_at_least "$archive" $(( frames * 56 )) || fail "archive short"
quit_monitor
listing_samples "$archive" > "$WORK/archive.samples"
cmp "$WORK/archive.samples" "$WORK/sim.log" || fail "archive differs: $(diff "$WORK/archive.samples" "$WORK/sim.log" | head)"
echo PASS
