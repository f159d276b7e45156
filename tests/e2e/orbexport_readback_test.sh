#!/bin/bash
# orbexport's outputs read back by other tools: the CSV by sqlite3 and by Python's csv
# module with the same row count, the JSON lines by Python's json, the SVG pictures as
# well-formed XML that rsvg-convert renders to PNG; the CSV and JSON lines of a
# configuration whose names have multi-byte letters across their 16th byte, read as UTF-8.
set -u
BIN=${ORB_BIN:?}
SRC=${ORB_SRC:?}
FIX=$SRC/tests/fixtures/orbexport
work=$(mktemp -d /tmp/orbexportXXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work" || exit 1

# A pass of 120 records, 10 s apart, with values crossing both limits of channel 0.
for i in $(seq 0 119); do
  "$BIN/tools/kissframe" -a $((1798000000 + 10 * i)) $((400 + 20 * i)) $((30 + i)) 200 0x2040 $((i % 2 ? 0x0801 : 0))
done > 126122014.5tp
export="$BIN/exporter/orbexport --config $FIX/sample.cfg"

$export --output pass.csv 126122014.5tp 2>/dev/null || fail "csv export"
rows=$(($(wc -l < pass.csv) - 1))
[ "$rows" -eq $((120 * 3 + 60 * 4 + 60 * 4)) ] || fail "csv has $rows rows"
n_sql=$(sqlite3 :memory: ".import --csv pass.csv t" "select count(*) from t;") || fail "sqlite3 import"
[ "$n_sql" = "$rows" ] || fail "sqlite3 reads $n_sql rows, not $rows"
n_py=$(python3 -c 'import csv,sys; r=list(csv.DictReader(open(sys.argv[1], newline=""))); print(len(r))' pass.csv) ||
  fail "python csv"
[ "$n_py" = "$rows" ] || fail "python reads $n_py rows, not $rows"

$export --format jsonl 126122014.5tp 2>/dev/null |
  python3 -c 'import json,sys; n=sum(1 for l in sys.stdin if json.loads(l)["config"]=="sample" and json.loads(l)["satellite"]=="Quill-3"); sys.exit(n!=120)' ||
  fail "jsonl does not read back as 120 objects"

$export --plot plots 126122014.5tp 2>/dev/null > plot_stdout.txt || fail "plot export"
[ -s plot_stdout.txt ] && fail "--plot alone wrote to standard output"
for f in 0-Battery_V.svg 1-Temp.svg 2-Current.svg index.html; do
  [ -s "plots/$f" ] || fail "no plots/$f"
done
[ -e plots/64-RX_status.svg ] && fail "a status word got a picture"
for svg in plots/*.svg; do
  python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$svg" || fail "$svg is not well-formed"
  rsvg-convert -o "${svg%.svg}.png" "$svg" || fail "rsvg-convert $svg"
  [ -s "${svg%.svg}.png" ] || fail "no PNG of $svg"
done
grep -q 'src="0-Battery_V.svg"' plots/index.html || fail "index.html lacks channel 0"
# Names of 17 and more bytes whose 16th byte is inside a letter (2, 3 and 4 bytes long),
# or the last byte of one.
{
  printf 'o status = 64\no archive = 5tp\n'
  printf 'a 0, Temp\xc3\xa9ratures d\xc3\xa9but, 0, 1, 0, 1, 0, 0, \xc2\xb0C\n'
  printf 'a 1, Courant total \xe2\x82\xac, 0, 1, 0, 1, 0, 0, mA\n'
  printf 'a 2, Satellite orbit\xf0\x9f\x9b\xb0, 0, 1, 0, 1, 0, 0, V\n'
  printf 'd 64, Statut du r\xc3\xa9p\xc3\xa9teur\n'
  printf 's 0, Alimentation r\xc3\xa9cepteur, ARR\xc3\x8aT, MARCHE\n'
} > utf8.cfg
: > utf8.lim
utf8="$BIN/exporter/orbexport --config utf8.cfg"
$utf8 --output utf8.csv 126122014.5tp 2>/dev/null || fail "csv export of utf8.cfg"
$utf8 --format jsonl --output utf8.jsonl 126122014.5tp 2>/dev/null || fail "jsonl export of utf8.cfg"
python3 - utf8.csv utf8.jsonl <<'PY' || fail "the UTF-8 names do not read back"
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8", errors="strict") as f:
    names = {r["name"] for r in csv.DictReader(f)}
want = {"Temp\u00e9ratures d", "Courant total ", "Satellite orbit", "Statut du r\u00e9p\u00e9",
        "Statut du r\u00e9p\u00e9.Alimentation r\u00e9cepteur"}
assert names == want, names
with open(sys.argv[2], encoding="utf-8", errors="strict") as f:
    records = [json.loads(line) for line in f]
assert len(records) == 120, len(records)
assert {s["name"] for s in records[0]["samples"]} == want - {max(want, key=len)}, records[0]["samples"]
assert records[1]["bits"] == [{"channel": 64, "bit": 0, "name": "Alimentation r\u00e9cepteur", "state": "MARCHE"}], records[1]["bits"]
PY
echo "PASS"
