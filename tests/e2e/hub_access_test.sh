#!/usr/bin/env bash
# A broker that asks for a password (mosquitto_passwd) and speaks TLS (a CA and a
# certificate made here with openssl): a station and the hub reach it with the new
# options, and the station's packets are recorded. Then each fault ends the hub with its
# own message and status: a wrong password (3), a certificate that does not verify (4),
# the TLS port without --tls (3), a CA file that is missing (1),
# a password file that others may read (1), a database that cannot be opened (2), a
# database of a newer schema (2).
. "$(dirname "$0")/hub_lib.sh"
{ command -v openssl >/dev/null && command -v mosquitto_passwd >/dev/null; } ||
    skip "openssl or mosquitto_passwd missing"

# A CA, a certificate for 127.0.0.1 signed by it, and another CA that signed nothing.
tls_ca ca
tls_ca other
tls_cert server ca "IP:127.0.0.1, DNS:localhost"
mosquitto_passwd -c -b "$WORK/passwd" station1 "st-secret" || fail "mosquitto_passwd"
mosquitto_passwd -b "$WORK/passwd" hub "hub secret" || fail "mosquitto_passwd"
chmod 644 "$WORK/passwd"
printf 'st-secret\n' > "$WORK/st.pw"
printf 'hub secret\n' > "$WORK/hub.pw"
printf 'wrong\n' > "$WORK/wrong.pw"
chmod 600 "$WORK/st.pw" "$WORK/hub.pw" "$WORK/wrong.pw"

TPORT=$(free_port)
BROKER_EXTRA="allow_anonymous false
password_file $WORK/passwd
listener $TPORT 127.0.0.1
cafile $WORK/ca.pem
certfile $WORK/server.pem
keyfile $WORK/server.key"
start_broker

# A station and the hub over TLS with a password.
printf 'mqtt_tls = on\nmqtt_ca = %s\nmqtt_user = station1\nmqtt_password_file = %s\n' \
    "$WORK/ca.pem" "$WORK/st.pw" > "$WORK/st1.extra"
STATION_PORT=$TPORT start_station st1 N0TLS --seed 3 --fast --duration 20
start_hub hub.log --broker "127.0.0.1:$TPORT" --tls --ca "$WORK/ca.pem" --user hub \
    --password-file "$WORK/hub.pw" --db "$WORK/hub.sqlite" --client-id hub-tls
wait_for 30 station_done st1 || fail "st1: $(archived st1) archived of $(sent st1) sent"
wait_for 30 hub_has "$WORK/hub.sqlite" N0TLS "$(archived st1)" ||
    fail "the hub has $(station_frames "$WORK/hub.sqlite" N0TLS) of $(archived st1) frames"
quit_station st1
stop_hub

# hub_fails STATUS MESSAGE ARGS...: orbhub run ARGS ends by itself with STATUS after
# exactly the line MESSAGE on standard error.
hub_fails() {
    local want=$1 msg=$2 rc=0
    shift 2
    timeout 20 "$orbhub" run "$@" > "$WORK/fail.out" 2> "$WORK/fail.err" || rc=$?
    [ "$rc" = "$want" ] || fail "status $rc, not $want, for $*: $(cat "$WORK/fail.err")"
    [ "$(grep -v '^orbhub: [0-9]* messages' "$WORK/fail.err")" = "$msg" ] ||
        fail "for $*: $(cat "$WORK/fail.err")"
}
hub_fails 3 "orbhub: the broker 127.0.0.1:$MPORT refused the hub: Connection Refused: not authorised." \
    --broker "127.0.0.1:$MPORT" --user hub --password-file "$WORK/wrong.pw" --db "$WORK/hub.sqlite"
hub_fails 3 "orbhub: the broker 127.0.0.1:$MPORT refused the hub: Connection Refused: not authorised." \
    --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite"
hub_fails 4 "orbhub: TLS to 127.0.0.1:$TPORT failed, the broker's certificate not verified: OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed" \
    --broker "127.0.0.1:$TPORT" --tls --ca "$WORK/other.pem" --user hub --password-file "$WORK/hub.pw" \
    --db "$WORK/hub.sqlite"
# The TLS port without --tls, and a CA file that is not there: said at once.
hub_fails 3 "orbhub: the broker 127.0.0.1:$TPORT closed the connection before it answered (a TLS port? then --tls)" \
    --broker "127.0.0.1:$TPORT" --user hub --password-file "$WORK/hub.pw" --db "$WORK/hub.sqlite"
hub_fails 1 "orbhub: CA file $WORK/none.pem: No such file or directory" \
    --broker "127.0.0.1:$TPORT" --tls --ca "$WORK/none.pem" --db "$WORK/hub.sqlite"
chmod 640 "$WORK/hub.pw"
hub_fails 1 "orbhub: password file $WORK/hub.pw: readable by others (mode 0640, 0600 needed)" \
    --broker "127.0.0.1:$MPORT" --user hub --password-file "$WORK/hub.pw"
hub_fails 2 "orbhub: database $WORK/none/hub.sqlite: $WORK/none/hub.sqlite: unable to open database file" \
    --broker "127.0.0.1:$MPORT" --db "$WORK/none/hub.sqlite"
sqlite3 "$WORK/hub.sqlite" "INSERT INTO schema_version (version) VALUES (4)"
hub_fails 2 "orbhub: database $WORK/hub.sqlite: the database holds schema version 4; this orbhub knows version 3 at most" \
    --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite"

# A station whose password file others may read does not start.
chmod 644 "$WORK/st.pw"
printf 'mqtt = 127.0.0.1:%s\nmqtt_user = station1\nmqtt_password_file = %s\n' "$TPORT" "$WORK/st.pw" > "$WORK/bad.cfg"
rc=0
env ORBSTATION="$WORK/bad.cfg" SATCFG="$ORB_SRC/examples" HOME="$WORK" "$monitor" /a < /dev/null > "$WORK/bad.out" 2> "$WORK/bad.err" || rc=$?
[ "$rc" = 1 ] || fail "orb5mon with a readable password file: status $rc"
grep -qxF "orb5mon: $WORK/bad.cfg:3: password file $WORK/st.pw: readable by others (mode 0644, 0600 needed)" "$WORK/bad.err" ||
    fail "orb5mon: $(cat "$WORK/bad.err")"
echo PASS
