#!/usr/bin/env bash
# The charts of a live dashboard (orbsim feeding orb5mon with the web view on) in a real
# browser (chromium headless): on each of LOADS loads every chart draws its line (the
# mark its draw sets holds the pixels of the line's colour read back from its canvas);
# a history fetch that fails is told on its chart and tried again until the chart draws.
. "$(dirname "$0")/web_lib.sh"

LOADS=${LOADS:-10}
metric() { curl -s "http://127.0.0.1:$HPORT/metrics" | sed -n "s/^$1 //p"; }
HPORT=$(free_port) || fail "no free port"
printf 'callsign = N0CALL\nhttp = %s\n' "$HPORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
start_sim --seed 12 --tcp 0 --duration 0 --interval 0.2
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
E2E_LOGS+=("$WORK/stderr")
packets() { [ "$(metric orb5mon_packets_accepted_total)" -ge "$1" ] 2>/dev/null; }
wait_for 30 packets 10 || fail "no packets"

browser_start
URL="http://127.0.0.1:$HPORT/"
for i in $(seq "$LOADS"); do
    browser open "$URL" || fail "load $i: $ANSWER"
    browser wait 30 "$ALL_CHARTS_DRAWN" || fail "load $i: $ANSWER: $(browser eval "$CHART_MARKS"; echo "$ANSWER")"
    browser eval 'document.querySelectorAll(".chart-box").length' || fail "eval: $ANSWER"
    [ "$ANSWER" = 20 ] || fail "load $i: $ANSWER charts"
done

# The first two fetches of channel 11's history are refused: the chart says so, and
# draws at the third.
browser refuse "/api/history?channel=11" 2 || fail "refuse: $ANSWER"
browser open "$URL" || fail "open: $ANSWER"
NOTE11='document.querySelector("#chart11 + .chart-note").textContent'
browser wait 20 "/^History not loaded \\(.+\\); trying again in [12] s$/.test($NOTE11)" || fail "note: $ANSWER"
browser wait 30 "$ALL_CHARTS_DRAWN" || fail "after the refusals: $(browser eval "$CHART_MARKS"; echo "$ANSWER")"
browser eval "$NOTE11" || fail "eval: $ANSWER"
[ "$ANSWER" = '""' ] || fail "note left: $ANSWER"
echo "PASS"
