#!/usr/bin/env bash
# A live VLSI pass from orbsim on a pseudo-terminal, received by orb5mon /ms /a: the
# archive's samples, listed by orbconv, are one unbroken run of the samples orbsim sent
# (the monitor packs them into packets of its own, timed by its clock, and keeps back the
# packet it is building when it quits).
. "$(dirname "$0")/orbsim_lib.sh"

mkdir "$WORK/data"
start_sim --vlsi --pty --seed 8 --duration 8 --interval 0.5 --log "$WORK/sent.log" --bad-check 0.2 --noise 0.3
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "SATDATA=$WORK/data" -- /ms /a
sim_ended
wait_for 10 has_files "$WORK/data" || fail "no archive"
quit_monitor
listing_samples "$(one_archive "$WORK/data")" | awk '{ print $2, $3 }' > "$WORK/got"
awk '{ print $2, $3 }' "$WORK/sent.log" > "$WORK/sent"
[ "$(wc -l < "$WORK/got")" -ge 69 ] || fail "only $(wc -l < "$WORK/got") samples archived"
# got must be a contiguous run of sent: find its first line in sent, compare from there.
python3 - "$WORK/got" "$WORK/sent" <<'PY' || fail "archived samples are not a run of those sent"
import sys
got = open(sys.argv[1]).read().split("\n")[:-1]
sent = open(sys.argv[2]).read().split("\n")[:-1]
sys.exit(0 if any(sent[k:k + len(got)] == got for k in range(len(sent))) else 1)
PY
echo PASS
