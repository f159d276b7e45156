#!/usr/bin/env bash
# Messages that are not a station's packet object, each counted and logged with its
# topic, never recorded, and the hub going on to record the good one after them.
. "$(dirname "$0")/hub_lib.sh"
start_broker
start_hub hub.log --broker "127.0.0.1:$MPORT" --topic 'orbtools/#' --db "$WORK/hub.sqlite" --client-id hub-bad
wait_for 10 grep -q connected "$WORK/hub.log" || fail "the hub did not connect"

# A good message (as a station sends it), and bad ones made from it.
python3 - "$WORK" <<'PY'
import base64, json, sys
work = sys.argv[1]
frame = base64.b64decode("qJiaQEBA4KKqkpiYavYD8PxCKGsAIOgDAgjcBUAgVQqYJA==")
good = {"time": "2026-12-20T21:05:00Z", "satellite": "Quill-5", "config": "orb5mon",
        "samples": [{"channel": 0, "name": "Battery voltage", "raw": 1000, "value": 4.88, "units": "V", "limit": "low"}],
        "bits": [], "station": "N0CALL", "frame": base64.b64encode(frame).decode(),
        "received": "2026-12-21T09:18:05.182Z"}
def variant(**change):
    m = dict(good)
    for k, v in change.items():
        if v is None:
            del m[k]
        else:
            m[k] = v
    return json.dumps(m)
spoilt = frame[:-1] + bytes([frame[-1] ^ 1])
cases = [
    ("orbtools/a/packet", "not json {"),
    ("orbtools/a/packet", "[1, 2]"),
    ("orbtools/a/packet", variant(frame=None)),
    ("orbtools/a/packet", variant(frame=base64.b64encode(spoilt).decode())),
    ("orbtools/a/packet", variant(frame="not base64!")),
    ("orbtools/a/packet", variant(frame=base64.b64encode(frame[:10]).decode())),
    ("orbtools/a/packet", variant(time="2026-12-20T21:05:01Z")),
    ("orbtools/a/packet", variant(received="yesterday")),
    ("orbtools/a/packet", variant(samples=[{"channel": "zero"}])),
    ("orbtools/a/packet", variant(station=5)),
    ("orbtools/a/packet", variant(bits=["x" * 70000])),
    ("orbtools/a/latest", variant()),
    ("orbtools/a/packet", variant()),
]
for i, (topic, body) in enumerate(cases):
    open(f"{work}/topic{i:02d}", "w").write(topic)
    open(f"{work}/body{i:02d}", "w").write(body)
PY
for f in "$WORK"/body*; do
    n=${f##*body}
    mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 -t "$(cat "$WORK/topic$n")" -f "$f" || fail "publish $n"
done
wait_for 10 hub_has "$WORK/hub.sqlite" N0CALL 1 || fail "the good message after the bad ones not recorded"
stop_hub
cat > "$WORK/expect.log" <<'TXT'
orbhub: connected to 127.0.0.1:PORT
orbhub: orbtools/a/packet: not JSON; not recorded
orbhub: orbtools/a/packet: not a packet object; not recorded
orbhub: orbtools/a/packet: no frame; not recorded
orbhub: orbtools/a/packet: frame check wrong; not recorded
orbhub: orbtools/a/packet: frame not base64; not recorded
orbhub: orbtools/a/packet: frame of 10 bytes; not recorded
orbhub: orbtools/a/packet: time not the frame's; not recorded
orbhub: orbtools/a/packet: no reception time; not recorded
orbhub: orbtools/a/packet: samples not as a station sends them; not recorded
orbhub: orbtools/a/packet: station not a text; not recorded
orbhub: orbtools/a/packet: too long (70327 bytes); not recorded
orbhub: orbtools/a/latest: not a packet topic; not recorded
orbhub: 13 messages, 1 recorded (1 new frames) in 1 transactions, 12 refused
TXT
sed -i "s/PORT/$MPORT/" "$WORK/expect.log"
diff "$WORK/expect.log" "$WORK/hub.log" || fail "the hub's log"
[ "$(sqlite3 "$WORK/hub.sqlite" 'SELECT COUNT(*) FROM frames; SELECT COUNT(*) FROM receptions; SELECT COUNT(*) FROM samples')" = "1
1
1" ] || fail "recorded: $(sqlite3 "$WORK/hub.sqlite" .dump)"
echo PASS
