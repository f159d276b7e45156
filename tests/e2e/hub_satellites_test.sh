#!/usr/bin/env bash
# A station of two satellites publishes each under its configuration's topics; the hub,
# with its default subscriptions, records the frames of both, each checked against the
# addresses of its own configuration (a frame sent under the other's name is refused),
# and export --satellite CONFIG writes that satellite's archive alone: its frames'
# records byte for byte, under its configuration's extension. --satellite N still
# selects by the satellite's number.
. "$(dirname "$0")/hub_lib.sh"
export SATCFG=$WORK/cfg
mkdir -p "$SATCFG"
cp "$ORB_SRC/examples/orb5mon.cfg" "$SATCFG/q5.cfg"
sed 's/^o satnum = 5$/o satnum = 3/; s/^o archive = 5tp$/o archive = 3tp/' "$ORB_SRC/examples/orb5mon.cfg" > "$SATCFG/q3.cfg"
echo "o source = QUILL3-11" >> "$SATCFG/q3.cfg"
cp "$ORB_SRC/examples/orb5mon.lim" "$SATCFG/q5.lim"
cp "$ORB_SRC/examples/orb5mon.lim" "$SATCFG/q3.lim"

start_broker
start_hub hub.log --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite" --client-id hub-sats
wait_for 10 grep -q connected "$WORK/hub.log" || fail "the hub did not connect"

msgs=$ORB_SRC/tests/e2e/hub_messages.py
python3 "$msgs" sat q5 5 QUILL5-11 0 9 N0CALL > "$WORK/q5.msgs"
python3 "$msgs" sat q3 3 QUILL3-11 0 9 N0CALL > "$WORK/q3.msgs"
# A frame of Quill-3 that a station named q5: not q5's address, refused.
python3 "$msgs" sat q5 3 QUILL3-11 10 10 N0CALL > "$WORK/wrong.msgs"
for m in q5 q3 wrong; do
    topic=orbtools/station/$m/packet
    [ "$m" = wrong ] && topic=orbtools/station/q5/packet
    mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 -t "$topic" -l < "$WORK/$m.msgs" || fail "publish $m"
done
wait_for 20 grep -q "address QUILL3-11>TLM, not QUILL5-11>TLM" "$WORK/hub.log" || fail "the wrong frame was not refused"
wait_for 20 hub_has "$WORK/hub.sqlite" N0CALL 20 || fail "recorded: $(station_frames "$WORK/hub.sqlite" N0CALL) frames"
stop_hub

# Each export against the records made here from the frames the messages carried.
expect() {
    python3 - "$WORK/$1.msgs" <<'PY'
import base64, json, sys
out = sys.stdout.buffer
for line in open(sys.argv[1]):
    frame = base64.b64decode(json.loads(line)["frame"])
    packet = frame[16:-2]
    out.write(len(packet).to_bytes(2, "little") + packet)
PY
}
for sat in q5:5tp q3:3tp; do
    config=${sat%:*} ext=${sat#*:} out=$WORK/export-${sat%:*}
    "$orbhub" export --db "$WORK/hub.sqlite" --satellite "$config" --out "$out" > "$WORK/export.log" ||
        fail "export $config: $(cat "$WORK/export.log")"
    [ "$(cat "$WORK/export.log")" = "orbhub: 10 frames written into $out (.$ext)" ] ||
        fail "export $config: $(cat "$WORK/export.log")"
    [ "$(cd "$out" && ls)" = "126122021.$ext" ] || fail "export $config: files $(ls "$out")"
    expect "$config" > "$WORK/expect-$config"
    cmp "$WORK/expect-$config" "$out/126122021.$ext" || fail "export $config is not its satellite's archive"
done
"$orbhub" export --db "$WORK/hub.sqlite" --satellite 3 --out "$WORK/export-3" > "$WORK/export.log" ||
    fail "export --satellite 3: $(cat "$WORK/export.log")"
cmp "$WORK/export-3/126122021.3tp" "$WORK/export-q3/126122021.3tp" || fail "--satellite 3 differs from --satellite q3"
"$orbhub" export --db "$WORK/hub.sqlite" --satellite nosuch --out "$WORK/export-none" > "$WORK/export.log" ||
    fail "export of no frames: $(cat "$WORK/export.log")"
[ -z "$(ls "$WORK/export-none")" ] || fail "export of a configuration never heard wrote $(ls "$WORK/export-none")"
echo PASS
