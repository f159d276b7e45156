#!/usr/bin/env bash
# Messages the hub must refuse among 1,000 good ones, into SQLite and PostgreSQL at once:
# a station name and a sample name holding U+0000, a frame of another address (the
# packet of a good frame, its check good), and a reception that the database itself
# refuses (a trigger of the test's). Each is logged, counted and acknowledged, never
# tried again; the good messages are recorded once each, and after a restart of both
# hubs the broker has nothing of the first run left to send. Then orbhub export without
# --archive writes the example configuration's .5tp files, which orbexport finds and
# reads with no option, as it reads a station's; --format csv and jsonl are orbexport's
# rows and lines with the stations that heard each frame.
. "$(dirname "$0")/hub_lib.sh"

pg_usable || skip "PostgreSQL's server programs cannot run here"
orbexport=$ORB_BIN/exporter/orbexport
need "$orbexport"
msgs() { python3 "$ORB_SRC/tests/e2e/hub_messages.py" "$@"; }
export SATCFG=$ORB_SRC/examples
start_broker
start_pg
DBS=("$WORK/hub.sqlite" "$PG_URL")
# The databases' schemas, and a trigger in each that refuses the receptions of N0REFUSE.
for db in "${DBS[@]}"; do "$orbhub" stats --db "$db" > /dev/null || fail "stats $db"; done
sqlite3 "$WORK/hub.sqlite" "CREATE TRIGGER refuse BEFORE INSERT ON receptions WHEN NEW.station = 'N0REFUSE'
    BEGIN SELECT RAISE(ABORT, 'refused here'); END"
psql_q "CREATE FUNCTION refuse() RETURNS trigger AS \$\$ BEGIN IF NEW.station = 'N0REFUSE' THEN
    RAISE EXCEPTION 'refused here' USING ERRCODE = '22023'; END IF; RETURN NEW; END \$\$ LANGUAGE plpgsql;
    CREATE TRIGGER refuse BEFORE INSERT ON receptions FOR EACH ROW EXECUTE FUNCTION refuse()" > /dev/null

hubs() {
    start_hub "hub-sqlite.$1.log" --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite" --client-id hub-sqlite
    HUB_SQLITE=$HUB_PID
    start_hub "hub-pg.$1.log" --broker "127.0.0.1:$MPORT" --db "$PG_URL" --client-id hub-pg
    HUB_PG=$HUB_PID
    wait_for 10 grep -q connected "$WORK/hub-sqlite.$1.log" || fail "the SQLite hub did not connect"
    wait_for 10 grep -q connected "$WORK/hub-pg.$1.log" || fail "the PostgreSQL hub did not connect"
}
stop_hubs() {
    for HUB_PID in "$HUB_SQLITE" "$HUB_PG"; do stop_hub; done
}
publish() { mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 -t orbtools/net/packet -l < "$1" || fail "publish $1"; }
frames() { "$orbhub" stats --db "$1" --format json | python3 -c 'import json,sys; print(json.load(sys.stdin)["total"]["frames"])'; }
# shellcheck disable=SC2317  # called through wait_for
both_have() { for db in "${DBS[@]}"; do [ "$(frames "$db")" = "$1" ] || return 1; done; }

# First run: frames 0-499 of N0AAA with the four bad messages among them.
{
    msgs good 0 99 N0AAA; msgs bad nul-station
    msgs good 100 199 N0AAA; msgs bad foreign
    msgs good 200 299 N0AAA; msgs bad nul-sample
    msgs good 300 399 N0AAA; msgs bad refused
    msgs good 400 499 N0AAA
} > "$WORK/first"
hubs 1
publish "$WORK/first"
wait_for 60 both_have 500 || fail "frames after the first run: $(frames "$WORK/hub.sqlite"), $(frames "$PG_URL")"
stop_hubs
# Second run: frames 500-999 of N0AAA, and every tenth frame of the pass heard by N0BBB.
{ msgs good 500 999 N0AAA; msgs good 0 999 N0BBB 10; } > "$WORK/second"
hubs 2
publish "$WORK/second"
wait_for 60 both_have 1000 || fail "frames after the second run: $(frames "$WORK/hub.sqlite"), $(frames "$PG_URL")"
stop_hubs

for kind in sqlite pg; do
    reason="refused here"
    cat > "$WORK/expect.1" <<TXT
orbhub: connected to 127.0.0.1:$MPORT
orbhub: orbtools/net/packet: a text holds a NUL byte; not recorded
orbhub: orbtools/net/packet: address N0CALL-1>TLM, not QUILL5-11>TLM; not recorded
orbhub: orbtools/net/packet: a text holds a NUL byte; not recorded
orbhub: orbtools/net/packet: the database refused it: $reason; not recorded
orbhub: 504 messages, 500 recorded (500 new frames) in T transactions, 4 refused
TXT
    cat > "$WORK/expect.2" <<TXT
orbhub: connected to 127.0.0.1:$MPORT
orbhub: 600 messages, 600 recorded (500 new frames) in T transactions, 0 refused
TXT
    for run in 1 2; do
        sed 's/in [0-9]* transactions/in T transactions/' "$WORK/hub-$kind.$run.log" > "$WORK/got.$run"
        diff "$WORK/expect.$run" "$WORK/got.$run" || fail "the $kind hub's log of run $run"
    done
done
# Each good frame once, each reception once, nothing of the refused ones.
tables="SELECT COUNT(*), COUNT(DISTINCT bytes) FROM frames;
SELECT COUNT(*) FROM receptions; SELECT COUNT(*) FROM samples;
SELECT COUNT(*) FROM receptions WHERE station NOT IN ('N0AAA', 'N0BBB');
SELECT MIN(time) - 1797800700, MAX(time) - 1797800700 FROM frames"
want="1000|1000
1100
1000
0
0|1998"
[ "$(sqlite3 "$WORK/hub.sqlite" "$tables")" = "$want" ] || fail "SQLite: $(sqlite3 "$WORK/hub.sqlite" "$tables")"
[ "$(psql_q "$tables")" = "$want" ] || fail "PostgreSQL: $(psql_q "$tables")"

# Export, no --archive: the example configuration's extension, found by orbexport with
# the example configuration and no option. Both databases export the same bytes.
for i in 0 1; do
    db=${DBS[$i]} out=$WORK/export.$i
    "$orbhub" export --db "$db" --out "$out" > "$WORK/export.log" || fail "export $db: $(cat "$WORK/export.log")"
    [ "$(cat "$WORK/export.log")" = "orbhub: 1000 frames written into $out (.5tp)" ] || fail "export: $(cat "$WORK/export.log")"
done
[ "$(cd "$WORK/export.0" && ls)" = "126122021.5tp" ] || fail "files: $(ls "$WORK/export.0")"
cmp "$WORK/export.0/126122021.5tp" "$WORK/export.1/126122021.5tp" || fail "the two exports differ"
[ "$(python3 "$archive_py" count "$WORK/export.0/126122021.5tp")" = 1000 ] || fail "records exported"
(cd "$WORK/export.0" && "$orbexport" > "$WORK/orbexport.csv" 2> "$WORK/orbexport.err") ||
    fail "orbexport in the export's folder: $(cat "$WORK/orbexport.err")"
"$orbexport" "$WORK/export.0" > "$WORK/orbexport-folder.csv" || fail "orbexport on the export's folder"
cmp "$WORK/orbexport.csv" "$WORK/orbexport-folder.csv" || fail "orbexport on the folder and in it differ"
(cd "$WORK/export.0" && "$orbexport" --format jsonl > "$WORK/orbexport.jsonl") || fail "orbexport --format jsonl"
[ "$(wc -l < "$WORK/orbexport.jsonl")" = 1000 ] || fail "orbexport read $(wc -l < "$WORK/orbexport.jsonl") packets"

# csv and jsonl of the hub: orbexport's, with the stations.
"$orbhub" export --db "$WORK/hub.sqlite" --format csv --out "$WORK/hub.csv" 2> "$WORK/hub-csv.err" ||
    fail "export --format csv: $(cat "$WORK/hub-csv.err")"
"$orbhub" export --db "$PG_URL" --format jsonl > "$WORK/hub.jsonl" 2> "$WORK/hub-jsonl.err" ||
    fail "export --format jsonl: $(cat "$WORK/hub-jsonl.err")"
[ "$(cat "$WORK/hub-jsonl.err")" = "orbhub: 1000 frames written into standard output" ] || fail "$(cat "$WORK/hub-jsonl.err")"
python3 - "$WORK" <<'PY' || fail "the hub's csv or jsonl is not orbexport's with the stations"
import json, sys
w = sys.argv[1]
T0 = 1797800700
def heard(t):
    return ["N0AAA", "N0BBB"] if (t - T0) // 2 % 10 == 0 else ["N0AAA"]
ref = open(f"{w}/orbexport.csv", newline="").read().split("\r\n")
got = open(f"{w}/hub.csv", newline="").read().split("\r\n")
assert ref[-1] == "" and got[-1] == "" and len(ref) == len(got), (len(ref), len(got))
assert got[0] == ref[0] + ",stations", got[0]
import calendar, time
for r, g in zip(ref[1:-1], got[1:-1]):
    t = calendar.timegm(time.strptime(r[:20], "%Y-%m-%dT%H:%M:%SZ"))
    assert g == r + "," + " ".join(heard(t)), (r, g)
ref = [json.loads(l) for l in open(f"{w}/orbexport.jsonl")]
got = [json.loads(l) for l in open(f"{w}/hub.jsonl")]
assert len(ref) == len(got) == 1000
for r, g in zip(ref, got):
    t = calendar.timegm(time.strptime(r["time"], "%Y-%m-%dT%H:%M:%SZ"))
    assert g.pop("stations") == heard(t), g
    assert g == r, (r, g)
PY
echo PASS
