#!/usr/bin/env bash
# Who may see the web view: an address other than loopback without a password file is
# refused at start-up (and so is a password file others may read) while reception goes
# on; with a password file and openssl's certificate the view is HTTPS on loopback, asks
# curl for the password on every path but an open /metrics, and speaks no plain HTTP.
. "$(dirname "$0")/kiss_lib.sh"

command -v curl > /dev/null || skip "curl is not installed"
command -v openssl > /dev/null || skip "openssl is not installed"
# hash_of PASSWORD: its crypt(3) SHA-512 hash.
hash_of() {
    if command -v mkpasswd > /dev/null; then mkpasswd -m sha-512 "$1"; else openssl passwd -6 "$1"; fi
}

HPORT=$(free_port) || fail "no free port"
mkdir -p "$WORK/home" "$WORK/data"
start_peer pty

# not_started STATION-LINES EXPECTED: the monitor runs with these station lines, tells
# EXPECTED (one line) on standard error at start, and receives all the same.
not_started() {
    printf '%s\n' "$1" > "$WORK/station.cfg"
    rm -f "$WORK/status"
    tm kill-server 2>/dev/null || true
    start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
        "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" --
    wait_for 10 screen_has "Page =" || fail "no screen for: $1"
    tm send-keys -t orb q
    wait_for 20 test -s "$WORK/status" || fail "the monitor did not end"
    printf '%s\n' "$2" > "$WORK/expect-err"
    grep -v '^Reading ' "$WORK/stderr" | cmp -s - "$WORK/expect-err" || fail "stderr for '$1': $(cat "$WORK/stderr")"
}

not_started "http = 0.0.0.0:$HPORT" \
    "orb5mon: web view on 0.0.0.0:$HPORT not started: an address other than loopback needs http_password_file"
printf 'ops:%s\n' "$(hash_of secret)" > "$WORK/web.pw"
chmod 0644 "$WORK/web.pw"
not_started "http = 0.0.0.0:$HPORT
http_password_file = $WORK/web.pw" \
    "orb5mon: web view on 0.0.0.0:$HPORT not started: $WORK/web.pw: readable by others (mode 0644, 0600 needed)"
chmod 0600 "$WORK/web.pw"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/web.key" -out "$WORK/web.crt" 2> "$WORK/openssl.log" ||
    fail "no certificate: $(cat "$WORK/openssl.log")"
chmod 0600 "$WORK/web.key"
cat > "$WORK/station.cfg" <<EOF
callsign = N0CALL
http = 127.0.0.1:$HPORT
http_password_file = $WORK/web.pw
http_tls_cert = $WORK/web.crt
http_tls_key = $WORK/web.key
metrics_open = on
EOF
rm -f "$WORK/status"
tm kill-server 2>/dev/null || true
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" --
E2E_LOGS+=("$WORK/stderr")
URL=https://127.0.0.1:$HPORT
# code [CURL-ARGS...] PATH: the status curl gets for PATH, the certificate checked.
code() {
    local path=${*: -1}
    curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert "$WORK/web.crt" "${@:1:$#-1}" "$URL$path"
}
metrics_open() { [ "$(code /metrics)" = 200 ]; }
wait_for 10 metrics_open || fail "no HTTPS: $(code /metrics)"
[ "$(code /api/stats)" = 401 ] || fail "no password asked: $(code /api/stats)"
[ "$(code -u ops:wrong /api/stats)" = 401 ] || fail "a wrong password let in"
[ "$(code -u ops:secret /api/stats)" = 200 ] || fail "the password not taken: $(code -u ops:secret /api/stats)"
[ "$(code -u ops:secret /)" = 200 ] || fail "the page not served"
curl -s --max-time 10 -o /dev/null "http://127.0.0.1:$HPORT/metrics" && fail "plain HTTP answered on the HTTPS port"
curl -s --max-time 10 --cacert "$WORK/web.crt" -D "$WORK/head" -o /dev/null "$URL/api/latest"
grep -q '^WWW-Authenticate: Basic realm="orb5mon"' "$WORK/head" || fail "no realm: $(cat "$WORK/head")"
"$kissframe" 1797800700 0x2000 1000 > "$WORK/f1"
port_ready
send f1 "$WORK/f1"
wait_for 10 screen_has "Dec 20 21:05:00" || fail "frame 1 not shown"
latest() { curl -s --max-time 10 --cacert "$WORK/web.crt" -u ops:secret "$URL/api/latest" | grep -q '"time":"2026-12-20T21:05:00Z"'; }
wait_for 10 latest || fail "latest over HTTPS"
tm send-keys -t orb q
ended_normally
! grep -qv "^Reading " "$WORK/stderr" || fail "stderr: $(cat "$WORK/stderr")"
echo "PASS"
