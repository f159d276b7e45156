#!/usr/bin/env bash
# A restart keeps the channels' alert states: one monitor hears a pass whose transmitter
# swings about its upper limit, ends, and hears the next pass (100 s later) in a second
# run. Together they log exactly the alerts of one monitor that never stopped (a run of
# samples under way at the end aside): the transmitter, hot at the end of the first pass
# and again in the second, is not told again.
# The state file is whole after each run.
. "$(dirname "$0")/orbsim_lib.sh"

mkdir -p "$WORK/data" "$WORK/home"
printf 'alerts = on\nalert_repeat = 30\n' > "$WORK/station.cfg"
start=1797800700
size() { find "$WORK/data" -name '*.5tp' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }
# archive_still: the archives hold something and did not grow in half a second.
archive_still() {
    local before
    before=$(size)
    sleep 0.5
    [ "$before" -gt 0 ] && [ "$(size)" = "$before" ]
}
for run in 1 2; do
    start_sim --seed 4 --duration 40 --interval 0.1 --fast --pty --start $((start + (run - 1) * 100)) \
        --log "$WORK/sim$run.log"
    rm -f "$WORK/status"
    start_monitor "COM1=$(head -1 "$WORK/sim.out")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
        "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data/" "NOTIFY_SOCKET=" -- /a
    sim_ended
    # Every frame sent is taken before the monitor is told to end: the archive stops growing.
    wait_for 30 archive_still || fail "run $run: the archive keeps growing"
    quit_monitor
    mv "$WORK/stderr" "$WORK/stderr$run"
    E2E_LOGS+=("$WORK/stderr$run")
    head -1 "$WORK/data/alerts.state" | grep -q '^orb5mon alert state 1: ' || fail "run $run: state file: $(cat "$WORK/data/alerts.state")"
    [ ! -e "$WORK/data/alerts.state.tmp" ] || fail "run $run: a temporary state file left"
    tm kill-server 2>/dev/null || true
done
cat "$WORK/stderr1" "$WORK/stderr2" | grep '^orb5mon: alert ' > "$WORK/alerts" || true
python3 "$ORB_SRC/tests/e2e/alerts_predict.py" 2 10 2 30 "$WORK/sim1.log" "$WORK/sim2.log" > "$WORK/expected"
cmp -s "$WORK/alerts" "$WORK/expected" || fail "alerts: $(diff "$WORK/alerts" "$WORK/expected")"
# The transmitter is still hot in the second pass: a fresh start would tell it anew, the
# kept state tells nothing.
python3 "$ORB_SRC/tests/e2e/alerts_predict.py" 2 10 2 30 "$WORK/sim2.log" > "$WORK/fresh"
[ -s "$WORK/fresh" ] || fail "a fresh start would tell nothing: the pass does not test the restart"
if cmp -s "$WORK/fresh" <(grep '^orb5mon: alert ' "$WORK/stderr2" || true); then
    fail "the second run told what a fresh start tells"
fi
echo PASS
