#!/usr/bin/env bash
# Three stations into one hub: three orb5mon (three station files, three callsigns, one
# place, one broker), each fed by its own orbsim flying the same pass (the same elements
# and seed, started in the same second, so that a frame is the same bytes at every
# station) with faults of its own that cost it other frames: bytes dropped, checks
# spoilt, the line broken. One orbhub run records it all into SQLite. Each station's pass
# report is the one made from its orbsim's log, and orbhub passes --format json gives,
# whole, each station's figures and the union's (each frame once) as made here from the
# three logs.
. "$(dirname "$0")/flown_lib.sh"

start_broker
start_hub hub.log --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite" --client-id hub-flown
wait_for 10 grep -q connected "$WORK/hub.log" || fail "the hub did not connect"
fly_pass 14.5 40
STATIONS=(st1:N0AAA st2:N0BBB st3:N0CCC)
for s in "${STATIONS[@]}"; do
    call=${s#*:}
    flown_station "${s%%:*}" "orbtools/${call,,}"
done
launch_all() {
    local one=("${SIM_PASS[@]}" --seed 31)
    launch_sim st1 "${one[@]}" --log "$WORK/st1.log" --fault-seed 1 --drop-byte 0.3
    launch_sim st2 "${one[@]}" --log "$WORK/st2.log" --fault-seed 2 --bad-check 0.3
    launch_sim st3 "${one[@]}" --log "$WORK/st3.log" --fault-seed 3 --breaks 0.3
}
at_once launch_all st1 st2 st3
for s in "${STATIONS[@]}"; do start_monitor_of "${s%%:*}" "${s#*:}"; done

for s in "${STATIONS[@]}"; do report_is "${s%%:*}" "${s#*:}" spoilt; done
# Every packet and the three reports recorded.
for s in "${STATIONS[@]}"; do
    wait_for 20 hub_has "$WORK/hub.sqlite" "${s#*:}" "$(logged "${s%%:*}")" ||
        fail "${s#*:}: $(station_frames "$WORK/hub.sqlite" "${s#*:}") frames recorded, $(logged "${s%%:*}") sent"
done
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 20 eval '[ "$("$orbhub" passes --db "$WORK/hub.sqlite" --format csv | wc -l)" = 5 ]' ||
    fail "the pass records not recorded: $("$orbhub" passes --db "$WORK/hub.sqlite" --format csv)"
stop_hub
"$orbhub" passes --db "$WORK/hub.sqlite" --format json > "$WORK/passes.json" || fail "orbhub passes"
/usr/bin/python3 "$flown_py" network "$WORK/passes.json" "$PLACE" \
    N0AAA:"$WORK/st1.log":"$WORK/st1.report" N0BBB:"$WORK/st2.log":"$WORK/st2.report" \
    N0CCC:"$WORK/st3.log":"$WORK/st3.report" || fail "orbhub passes differs"
for s in "${STATIONS[@]}"; do quit_station "${s%%:*}"; done
echo PASS
