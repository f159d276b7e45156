#!/usr/bin/env bash
# Makes the pictures of the web view in examples/: the dashboard of a monitor that orbsim
# feeds, taken by chromium headless at phone width (web-phone.png, 412 px) and at
# desktop width (web-desktop.png, 1280 px). The browser takes its picture once its time
# budget has run; an open event stream holds that time still, so the monitor is ended
# once both pages are connected and a few packets more have come in.
#   bash tools/web_shots.sh [BUILD_DIR [OUT_DIR]]     (default build/release, examples)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)
out=$(mkdir -p "${2:-$src/examples}" && cd "${2:-$src/examples}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orbshots.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
say() { echo "web_shots: $*" >&2; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
metric() { curl -s "http://127.0.0.1:$port/metrics" | sed -n "s/^$1 //p"; }
wait_until() {
    local n=$1; shift
    for _ in $(seq $((n * 20))); do "$@" && return 0; sleep 0.05; done
    return 1
}

# A pass at its own pace (a frame a second), its transmitter over its limit from its
# fourth second; the pictures are taken after a minute and a half of it.
"$build/simulator/orbsim" --seed 12 --tcp 0 --duration 0 > "$work/sim.out" 2> "$work/sim.err" &
pids+=("$!")
wait_until 10 test -s "$work/sim.out" || { say "orbsim printed no port"; exit 1; }
port=$(free_port)
printf 'callsign = N0CALL\nhttp = 127.0.0.1:%s\n' "$port" > "$work/station.cfg"
mkdir "$work/home" "$work/data"
sleep 600 | env COM1="$(head -1 "$work/sim.out")" ORBSTATION="$work/station.cfg" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home" SATCFG="$src/examples" SATDATA="$work/data" \
    setsid "$build/monitor/orb5mon" /a > /dev/null 2> "$work/monitor.err" &
monitor=$!
pids+=("$monitor")
packets() { [ "$(metric orb5mon_packets_accepted_total)" -ge "$1" ] 2>/dev/null; }
wait_until 120 packets 90 || { say "no packets: $(cat "$work/monitor.err")"; exit 1; }

shot() {
    local name=$1 width=$2 height=$3
    chromium --headless $no_sandbox --disable-gpu --user-data-dir="$work/browser-$name" \
        --no-first-run --disable-background-networking --disable-component-update --disable-sync \
        --disable-default-apps --no-default-browser-check --disable-domain-reliability \
        --host-resolver-rules="MAP * ~NOTFOUND , EXCLUDE 127.0.0.1" --virtual-time-budget=5000 \
        --screenshot="$work/$name.png" --window-size="$width,$height" \
        "http://127.0.0.1:$port/" > "$work/browser-$name.log" 2>&1
}
# The browser's sandbox cannot run as root; anyone else keeps it.
no_sandbox=
[ "$(id -u)" != 0 ] || no_sandbox=--no-sandbox
shot phone 412 2400 &
phone=$!
shot desktop 1280 2000 &
desktop=$!
pids+=("$phone" "$desktop")
clients() { [ "$(metric orb5mon_web_clients)" = 2 ]; }
wait_until 60 clients || { say "the pages did not connect"; exit 1; }
start=$(metric orb5mon_packets_accepted_total)
wait_until 20 packets $((start + 3)) || { say "no packets after the pages connected"; exit 1; }
kill -TERM "$monitor"
if ! wait "$phone" || ! wait "$desktop"; then
    say "chromium failed"
    exit 1
fi
cp "$work/phone.png" "$out/web-phone.png"
cp "$work/desktop.png" "$out/web-desktop.png"
say "wrote $out/web-phone.png and $out/web-desktop.png"
