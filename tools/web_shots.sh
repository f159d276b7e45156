#!/usr/bin/env bash
# Makes the pictures of the web view in examples/: the dashboard of a monitor that orbsim
# feeds, live, taken whole (the page's full height) by chromium headless at desktop width
# (web-desktop.png, 1280 px) and at phone width (web-phone.png, 412 px), each once every
# chart has drawn its line. The browser is driven by tools/web_browser.py.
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
# fourth second (an alert); the pictures are taken after a minute and a half of it.
"$build/simulator/orbsim" --seed 12 --tcp 0 --duration 0 > "$work/sim.out" 2> "$work/sim.err" &
pids+=("$!")
wait_until 10 test -s "$work/sim.out" || { say "orbsim printed no port"; exit 1; }
port=$(free_port)
printf 'callsign = N0CALL\nhttp = 127.0.0.1:%s\nalerts = on\n' "$port" > "$work/station.cfg"
mkdir "$work/home" "$work/data"
sleep 600 | env COM1="$(head -1 "$work/sim.out")" ORBSTATION="$work/station.cfg" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home" SATCFG="$src/examples" SATDATA="$work/data" \
    setsid "$build/monitor/orb5mon" /a > /dev/null 2> "$work/monitor.err" &
monitor=$!
pids+=("$monitor")
packets() { [ "$(metric orb5mon_packets_accepted_total)" -ge "$1" ] 2>/dev/null; }
wait_until 120 packets 90 || { say "no packets: $(cat "$work/monitor.err")"; exit 1; }

# One browser, driven a command a line; each answer is one line, "ok" or "fail: why".
coproc BROWSER { exec /usr/bin/python3 "$src/tools/web_browser.py" "$work/browser.log"; }
pids+=("$BROWSER_PID")
browser() {
    printf '%s\n' "$*" >&"${BROWSER[1]}"
    IFS= read -r -t 180 answer <&"${BROWSER[0]}" || answer="fail: no answer"
    [[ $answer != fail:* ]] || { say "browser: $*: $answer"; exit 1; }
}
drawn='(function(){var b=document.querySelectorAll(".chart-box");return b.length>0&&Array.prototype.every.call(b,function(x){return +x.dataset.drawn>0;});})()'
# Live: the event stream open, a state taken from it (the age counts), the link up.
live='document.getElementById("link").textContent==="up"&&document.getElementById("age").textContent!==""'
shot() {
    local name=$1 width=$2
    browser size "$width" 900
    browser open "http://127.0.0.1:$port/"
    browser wait 60 "$drawn"
    clients() { [ "$(metric orb5mon_web_clients)" = 1 ]; }
    wait_until 60 clients || { say "the page did not connect"; exit 1; }
    start=$(metric orb5mon_packets_accepted_total)
    wait_until 20 packets $((start + 2)) || { say "no packets after the page connected"; exit 1; }
    browser wait 30 "$live"
    browser shot "$work/$name.png"
}
shot desktop 1280
shot phone 412
printf 'quit\n' >&"${BROWSER[1]}"
wait "$BROWSER_PID" || true
cp "$work/phone.png" "$out/web-phone.png"
cp "$work/desktop.png" "$out/web-desktop.png"
say "wrote $out/web-phone.png and $out/web-desktop.png"
