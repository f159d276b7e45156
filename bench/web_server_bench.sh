#!/bin/bash
# The web view's server against a real orb5mon (headless, /r replaying an orbsim capture
# of N packets unpaced, /a), each figure with its goal:
#   - after the burst, the seconds until /api/stats, /api/latest and the page's header
#     show the newest packet and the counts (goal: within 1 s), ROUNDS runs, the median;
#   - 100 MB bodies, with a length and chunked, POST and GET: refused (413), the
#     monitor's resident size growing less than 5 MB;
#   - a new visitor's page (GET / on a new connection) alone and beside CLIENTS slow
#     clients from 127.0.0.2-251 that send a header byte every 5 s and reconnect when
#     closed (goal: under 100 ms at the median);
#   - five requests on one kept-alive connection (goal: each under 5 ms at the median);
#   - the threads of the monitor with the view, against the same monitor without it
#     (goal: at most 8 for the view).
#   bash bench/web_server_bench.sh [BUILD_DIR] [PACKETS] [CLIENTS]   (build/release, 3000, 1000)
BENCH_ARGS="${1:-build/release} ${2:-3000} ${3:-1000}"
BUILD=$(cd "${1:-build/release}" && pwd)
PACKETS=${2:-3000}
CLIENTS=${3:-1000}
source "$(dirname "$0")/bench_lib.sh"
LOAD=("$BENCH_SRC/bench/web_server_load.py")
CAPTURE=$BENCH_WORK/pass.raw
"$BUILD/simulator/orbsim" --fast --seed 1 --duration "$PACKETS" --output "$CAPTURE" 2>/dev/null || exit 1
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'callsign = N0CALL\nhttp = %s\n' "$PORT" > "$BENCH_WORK/station.cfg"
MON_PID=

# start_monitor [STATION]: orb5mon /a /r on the capture in a fresh folder, with the
# station file (none: no web view); its pid in MON_PID.
start_monitor() {
    local run=$BENCH_WORK/run
    rm -rf "$run"
    mkdir -p "$run/data" "$run/home"
    (cd "$run" && exec setsid env -u COMIN SATCFG="$BENCH_SRC/examples" SATDATA="$run/data" HOME="$run/home" \
        XDG_CONFIG_HOME="$run/home" ${1:+ORBSTATION="$1"} \
        "$BUILD/monitor/orb5mon" /a /r ../pass.raw < /dev/null > /dev/null 2> "$run/stderr") &
    MON_PID=$!
    BENCH_PIDS+=("$MON_PID")
}
stop_monitor() {
    kill "$MON_PID" 2>/dev/null
    wait "$MON_PID" 2>/dev/null
}
# The view answers (the burst runs meanwhile).
serving() {
    local i
    for ((i = 0; i < 2000; i++)); do
        python3 "${LOAD[@]}" keepalive "$PORT" 1 > /dev/null 2>&1 && return 0
        sleep 0.005
    done
    echo "web_server_bench: the view does not answer: $(cat "$BENCH_WORK/run/stderr")" >&2
    return 1
}

echo "orb5mon /a /r of $PACKETS packets unpaced, the web view on 127.0.0.1:$PORT"
stat_s=() latest_s=() page_s=()
for ((r = 1; r <= ROUNDS; r++)); do
    start_monitor "$BENCH_WORK/station.cfg"
    read -r s l p < <(python3 "${LOAD[@]}" burst "$PORT" "$MON_PID" "$BENCH_WORK/run/data" "$PACKETS") || exit 1
    echo "round $r: right after the burst in /api/stats ${s} s, /api/latest ${l} s, the page ${p} s"
    stat_s+=("$s") latest_s+=("$l") page_s+=("$p")
    if ((r < ROUNDS)); then stop_monitor; fi
done
echo "burst: right within (median of $ROUNDS) /api/stats $(median "${stat_s[@]}") s," \
    "/api/latest $(median "${latest_s[@]}") s, the page's header $(median "${page_s[@]}") s (goal: 1 s)"

# The same monitor, its burst over, for the rest.
serving || exit 1
read -r -a bodies < <(python3 "${LOAD[@]}" bodies "$PORT" "$MON_PID") || exit 1
echo "100 MB bodies: ${bodies[*]:0:4}; resident size grew ${bodies[4]} kB (peak ${bodies[5]} kB) (goal: 413, under 5120 kB)"
VISITS=$((ROUNDS * 4 + 1))
read -r alone beside connects < <(python3 "${LOAD[@]}" slow "$PORT" "$VISITS" "$CLIENTS") || exit 1
echo "a new visitor's page, median of $VISITS: ${alone} ms alone, ${beside} ms beside $CLIENTS slow clients" \
    "($connects connections made by them) (goal: under 100 ms)"
read -r -a kept < <(python3 "${LOAD[@]}" keepalive "$PORT" $((ROUNDS * 4 + 1))) || exit 1
echo "five kept-alive requests, median ms of each over $((ROUNDS * 4 + 1)) connections: ${kept[*]} (goal: under 5 ms)"
# threads_of PID: the threads of the process.
threads_of() { local t=("/proc/$1/task/"*); echo "${#t[@]}"; }
with=$(threads_of "$MON_PID")
stop_monitor
start_monitor ""
# Up once it has read its files and replayed the capture into its archive.
for ((i = 0; i < 2000; i++)); do
    [ "$(cat "$BENCH_WORK/run/data/"* 2>/dev/null | wc -c)" -gt 0 ] && break
    sleep 0.005
done
without=$(threads_of "$MON_PID")
stop_monitor
echo "threads: $with with the web view, $without without: $((with - without)) for the view (goal: at most 8)"
