#!/usr/bin/env bash
# Limit alerts at 100 frames a second: orbsim's transmitter swings about its upper limit
# (and hovers on it between) for ALERTS_SECONDS of packet time (60 unless set; the long
# form by hand: ALERTS_SECONDS=600), paced as a TNC delivers it. Two stations hear the
# same pass, one with the default rules (hold 10 s, dead band 2 %, repeat 900 s), one
# repeating after 30 s: each logs exactly the alerts that the rules predict from the
# samples orbsim sent (alerts_predict.py), no more, no fewer.
. "$(dirname "$0")/orbsim_lib.sh"

SECONDS_OF_PASS=${ALERTS_SECONDS:-60}
declare -A repeat=([standard]=900 [often]=30)
for s in standard often; do
    mkdir -p "$WORK/$s/data" "$WORK/$s/home"
    printf 'alerts = on\nalert_repeat = %s\n' "${repeat[$s]}" > "$WORK/$s/station.cfg"
    "$orbsim" --seed 4 --duration "$SECONDS_OF_PASS" --interval 0.01 --baud 460800 --pty \
        --log "$WORK/$s/sim.log" > "$WORK/$s/sim.out" 2> "$WORK/$s/sim.err" &
    echo $! > "$WORK/$s/sim.pid"
    E2E_PIDS+=("$!")
    E2E_LOGS+=("$WORK/$s/sim.err" "$WORK/$s/stderr")
    wait_for 10 test -s "$WORK/$s/sim.out" || fail "orbsim printed no port"
    printf '%q ' env "COM1=$(head -1 "$WORK/$s/sim.out")" "ORBSTATION=$WORK/$s/station.cfg" \
        "HOME=$WORK/$s/home" "XDG_CONFIG_HOME=$WORK/$s/home" "SATDATA=$WORK/$s/data/" "NOTIFY_SOCKET=" \
        "SATCFG=$ORB_SRC/examples" "$monitor" /a > "$WORK/$s/cmd"
    tm -f /dev/null new-session -d -s "$s" -x 80 -y 25 \
        "cd $WORK/$s && $(cat "$WORK/$s/cmd") > $WORK/$s/stdout 2> $WORK/$s/stderr; echo \$? > $WORK/$s/status"
done
for s in standard often; do
    pid=$(cat "$WORK/$s/sim.pid")
    wait_for $((SECONDS_OF_PASS * 3 + 60)) eval "! kill -0 $pid 2>/dev/null" || fail "orbsim of $s did not end"
    wait "$pid" || fail "orbsim of $s ended with status $?"
    sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/$s/sim.err")
    # The pseudo-terminal's TNC sends from half a second after the monitor opened it.
    [ "$sent" -gt $((SECONDS_OF_PASS * 90)) ] || fail "$s: $sent frames sent"
done
# Every frame archived: the alert thread has seen every packet once the archive holds them
# and a moment has passed for the alerts that the last ones raised.
for s in standard often; do
    size() { find "$WORK/$1/data" -name '*.5tp' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }
    rec=$(( $(size "$s") ))
    wait_for 30 eval "[ \$(size $s) -gt 0 ] && sleep 0.5 && [ \$(size $s) = $rec ] || { rec=\$(size $s); false; }" ||
        fail "$s: the archive keeps growing"
    tm send-keys -t "$s" q
    wait_for 20 test -s "$WORK/$s/status" || fail "$s did not end"
    [ "$(cat "$WORK/$s/status")" = 0 ] || fail "$s ended with status $(cat "$WORK/$s/status")"
done
for s in standard often; do
    python3 "$ORB_SRC/tests/e2e/alerts_predict.py" 2 10 2 "${repeat[$s]}" "$WORK/$s/sim.log" > "$WORK/$s/expected"
    grep '^orb5mon: alert ' "$WORK/$s/stderr" > "$WORK/$s/alerts" || true
    [ -s "$WORK/$s/expected" ] || fail "$s: the rules predict no alert: the pass does not test them"
    cmp -s "$WORK/$s/alerts" "$WORK/$s/expected" ||
        fail "$s: alerts differ from the prediction: $(diff "$WORK/$s/alerts" "$WORK/$s/expected")"
    echo "$s: $(wc -l < "$WORK/$s/alerts") alerts, as predicted, from $(sed -n 's/^orbsim: \([0-9]*\) good.*/\1/p' "$WORK/$s/sim.err") frames"
done
echo PASS
