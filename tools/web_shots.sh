#!/usr/bin/env bash
# Makes the pictures of the web view in examples/: the dashboard of a monitor that orbsim
# feeds, live, with the passes of the example elements, taken whole (the page's full height) by chromium headless at desktop width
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
mkdir "$work/home" "$work/data"
# The passes of the example elements for a station two degrees from the point under the
# satellite now, so that a pass is under way in the pictures; two records in the pass
# report for its list.
printf 'latitude = 0\nlongitude = 0\nelements = %s\n' "$src/examples/quill5.tle" > "$work/probe.cfg"
ORBSTATION="$work/probe.cfg" SATCFG="$src/examples" "$build/orbpass/orbpass" --at now --format json > "$work/below.json"
read -r lat lon < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))
lat=d["latitude"]; print("%.4f %.4f" % (lat - 2 if lat > 0 else lat + 2, d["longitude"]))' "$work/below.json")
printf 'callsign = N0CALL\nhttp = 127.0.0.1:%s\nalerts = on\nlatitude = %s\nlongitude = %s\naltitude = 120\nelements = %s\ndownlink = 437525000\n' \
    "$port" "$lat" "$lon" "$src/examples/quill5.tle" > "$work/station.cfg"
for r in "2027-01-02T19:04:05Z 47.3 118 125 0.944 31" "2027-01-02T20:39:41Z 12.8 61 80 0.763 95"; do
    read -r aos el heard expected coverage gap <<< "$r"
    printf '{"satellite":"Quill-5","config":"orb5mon","norad":99505,"station":"N0CALL","aos":"%s","max_elevation":%s,"frames_heard":%s,"frames_rejected":2,"frames_expected":%s,"coverage":%s,"longest_gap_s":%s}\n' \
        "$aos" "$el" "$heard" "$expected" "$coverage" "$gap" >> "$work/data/passes.jsonl"
done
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
