#!/usr/bin/env bash
# An unpaced burst far larger than the web view's ring (orb5mon /r replaying an orbsim
# capture of 3,000 packets, /a), and no byte after it: /api/stats, /api/latest and the
# page's header come to the newest packet and the receive path's counts all the same.
. "$(dirname "$0")/kiss_lib.sh"

orbsim=$ORB_BIN/simulator/orbsim
need "$orbsim"
command -v curl > /dev/null || skip "curl is not installed"
N=3000
"$orbsim" --fast --seed 1 --duration "$N" --output "$WORK/capture.raw" 2> "$WORK/orbsim.log" ||
    fail "no capture: $(cat "$WORK/orbsim.log")"
HPORT=$(free_port) || fail "no free port"
printf 'callsign = N0CALL\nhttp = %s\n' "$HPORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
start_monitor "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" "XDG_CONFIG_HOME=$WORK/home" \
    "SATDATA=$WORK/data" -- /a "/r$WORK/capture.raw"
E2E_LOGS+=("$WORK/stderr")
# The archive holds every packet: the burst is over. Its newest packet's time, from the
# last record (a 16-bit length, then the packet and its 32-bit time first).
archived() { [ "$(cat "$WORK/data/"* 2>/dev/null | wc -c)" -ge $((N * 56)) ]; }
wait_for 30 archived || fail "the archive does not hold the $N packets"
read -r newest iso page_time < <(python3 - "$WORK/data" <<'EOF'
import os, struct, sys, time
d = sys.argv[1]
data = b"".join(open(os.path.join(d, n), "rb").read() for n in sorted(os.listdir(d)))
at, last = 0, None
while at + 2 <= len(data):
    (k,) = struct.unpack_from("<H", data, at)
    (last,) = struct.unpack_from("<I", data, at + 2)
    at += 2 + k
t = time.gmtime(last)
print(last, time.strftime("%Y-%m-%dT%H:%M:%SZ", t), time.strftime("%Y-%m-%d_%H:%M:%S", t))
EOF
)
[ -n "$newest" ] || fail "no newest packet in the archive"
web() { curl -sf --max-time 10 "http://127.0.0.1:$HPORT$1"; }
stats_right() { web /api/stats | grep -q "\"kiss_frames\":$N,\"packets\":$N,"; }
latest_right() { web /api/latest | grep -q "^{\"time\":\"$iso\","; }
page_right() {
    web / > "$WORK/page" &&
        grep -qF "<b id=\"last\">${page_time/_/ } UTC</b>" "$WORK/page" &&
        grep -qF "<b id=\"packets\">$N</b>" "$WORK/page"
}
wait_for 10 stats_right || fail "stats after the burst: $(web /api/stats)"
wait_for 10 latest_right || fail "latest after the burst: $(web /api/latest | head -c 120), newest $iso"
wait_for 10 page_right || fail "the page's header after the burst: $(grep -o '<b id="last">[^<]*</b>' "$WORK/page")"
tm send-keys -t orb q
wait_for 20 test -s "$WORK/status" || fail "the monitor did not end"
echo "PASS"
