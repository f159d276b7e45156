#!/bin/bash
# elements_url through orbpass against a loopback catalogue: a good set fetched and
# cached under its fetch time, a conditional request answered 304, then a 404, a text
# that is no element set and a server that is down, each keeping the set cached and
# saying its age; no request while the last check is less than a day old.
set -u
. "$(dirname "$0")/lib.sh"
ORBPASS="$ORB_BIN/orbpass/orbpass"
need "$ORBPASS"
cd "$WORK" || exit 1
PORT=$(free_port)
mkdir -p srv data
python3 "$ORB_SRC/tests/e2e/elements_server.py" "$WORK/srv" "$PORT" 2>"$WORK/server.log" &
E2E_PIDS+=("$!")
E2E_LOGS+=("$WORK/server.log")
wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" ||
    fail "the loopback catalogue did not start"
URL="http://127.0.0.1:$PORT/quill5.tle"
export SATCFG="$ORB_SRC/examples" ORBSTATION="$WORK/station.cfg" SATDATA="$WORK/data"
printf 'latitude = 52.1234\nlongitude = -4.3211\naltitude = 120\nmin_elevation = 5\nelements_url = %s\n' "$URL" \
    > station.cfg
printf '<html><body>Moved</body></html>\n' > srv/garbage.html

# The passes as the example's set gives them, to hold each run's against.
"$ORBPASS" --elements "$ORB_SRC/examples/quill5.tle" --from 2027-01-03T00:00:00 >expected || fail "orbpass"

# run NAME ANSWER [ORBPASS ARGS...]: one run with the server's next answer ANSWER ("-"
# for none); its passes must be those of the example, its stderr is in $WORK/err.
run() {
    local name=$1 answer=$2; shift 2
    [ "$answer" = - ] || echo "$answer" >>srv/answers
    timeout 60 "$ORBPASS" --from 2027-01-03T00:00:00 "$@" </dev/null >out 2>err ||
        { cat err; fail "$name: status $?"; }
    cmp -s out expected || { diff expected out; fail "$name: the passes"; }
}
cached() { find data/elements -name 'elements-*Z.txt' | wc -l; }
last_request() { tail -n 1 srv/requests; }

run "first fetch" "200 $ORB_SRC/examples/quill5.tle" --refresh
[ "$(cat err)" = "orbpass: elements from $URL: 1 set fetched" ] || { cat err; fail "first fetch: stderr"; }
[ "$(cached)" = 1 ] || fail "first fetch: $(cached) files cached"
cmp data/elements/elements-*Z.txt "$ORB_SRC/examples/quill5.tle" || fail "the cached set differs"
last_request | grep -q '"if_none_match": null' || fail "the first request was conditional: $(last_request)"

# Checked less than a day ago: no request at all.
run "not due" -
[ "$(wc -l <srv/requests)" = 1 ] || fail "a request made while not due"
[ -s err ] && { cat err; fail "not due: stderr"; }

run "304" 304 --refresh
[ "$(cat err)" = "orbpass: elements from $URL: not changed" ] || { cat err; fail "304: stderr"; }
last_request | grep -q '"if_none_match": "\\"[0-9a-f]*\\"", "if_modified_since": "Sat, 02 Jan 2027 12:00:00 GMT"' ||
    fail "304: the request was not conditional: $(last_request)"

# Failures: the set kept, its age told (it was fetched moments ago), nothing cached.
fetched=$(basename data/elements/elements-*Z.txt | sed -E 's/elements-(....)(..)(..)T(..)(..)(..)Z.txt/\1-\2-\3T\4:\5:\6Z/')
kept="; the last good set is 0.0 days old (fetched $fetched)"
run "404" 404 --refresh
[ "$(cat err)" = "orbpass: warning: elements from $URL not refreshed: HTTP 404$kept" ] || { cat err; fail "404: stderr"; }
run "garbage" "200 $WORK/srv/garbage.html" --refresh
[ "$(cat err)" = "orbpass: warning: elements from $URL not refreshed: not elements: answer:1: a name line not followed by line 1 of a set: \"<html><body>Moved</body></html>\"$kept" ] ||
    { cat err; fail "garbage: stderr"; }
[ "$(cached)" = 1 ] || fail "a failed refresh cached a file"
touch srv/stop-server
wait_for 10 sh -c "! python3 -c \"import socket; socket.create_connection(('127.0.0.1', $PORT), 1)\" 2>/dev/null" ||
    fail "the catalogue did not stop"
run "server down" - --refresh
grep -q "^orbpass: warning: elements from $URL not refreshed: .*$kept\$" err || { cat err; fail "down: stderr"; }
[ "$(cached)" = 1 ] || fail "server down: $(cached) files cached"
exit 0
