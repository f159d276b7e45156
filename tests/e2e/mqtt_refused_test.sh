#!/usr/bin/env bash
# A broker that refuses the station: a wrong password, a CA that did not sign the
# broker's certificate, a certificate made for another name. Each station still runs and
# archives, and says at once, in the broker's words, that nothing is published: a
# message kept for the statistics page, and an output alert on its log, its URL and its
# command.
. "$(dirname "$0")/health_lib.sh"
{ command -v openssl >/dev/null && command -v mosquitto_passwd >/dev/null; } ||
    skip "openssl or mosquitto_passwd missing"

# A CA, certificates signed by it for 127.0.0.1 and for another name, another CA.
tls_ca ca
tls_ca other
tls_cert right ca IP:127.0.0.1
tls_cert elsewhere ca DNS:elsewhere.example
mosquitto_passwd -c -b "$WORK/passwd" station1 "st-secret" || fail "mosquitto_passwd"
printf 'wrong\n' > "$WORK/wrong.pw"
chmod 600 "$WORK/wrong.pw"

PLAIN=$(free_port)
TLS=$(free_port)
OTHER=$(free_port)
broker_start broker "$PLAIN" "allow_anonymous false
password_file $WORK/passwd
listener $TLS 127.0.0.1
cafile $WORK/ca.pem
certfile $WORK/right.pem
keyfile $WORK/right.key
listener $OTHER 127.0.0.1
cafile $WORK/ca.pem
certfile $WORK/elsewhere.pem
keyfile $WORK/elsewhere.key"

station_make password "mqtt = 127.0.0.1:$PLAIN
mqtt_user = station1
mqtt_password_file = $WORK/wrong.pw"
station_make ca "mqtt = 127.0.0.1:$TLS
mqtt_tls = on
mqtt_ca = $WORK/other.pem"
station_make name "mqtt = 127.0.0.1:$OTHER
mqtt_tls = on
mqtt_ca = $WORK/ca.pem"
for s in password ca name; do
    "$orbsim" --seed 2 --duration 0 --pty > "$WORK/$s/sim.out" 2> "$WORK/$s/sim.err" &
    E2E_PIDS+=("$!")
    wait_for 10 test -s "$WORK/$s/sim.out" || fail "orbsim of $s printed no port"
    station_run "$s" "$(head -1 "$WORK/$s/sim.out")"
done

refusal="the broker 127.0.0.1:$PLAIN refused the monitor: Connection Refused: not authorised."
unverified="failed, the broker's certificate not verified: OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
declare -A why=(
    [password]="$refusal"
    [ca]="TLS to 127.0.0.1:$TLS $unverified"
    [name]="TLS to 127.0.0.1:$OTHER $unverified"
)
declare -A port=([password]=$PLAIN [ca]=$TLS [name]=$OTHER)
for s in password ca name; do
    message="orb5mon: MQTT to 127.0.0.1:${port[$s]}: ${why[$s]}; nothing is delivered until it is mended"
    wait_for 20 grep -qxF "$message" "$WORK/$s/stderr" || fail "$s: no message: $(cat "$WORK/$s/stderr")"
    told() { [ "$(posted "$1" output down)" = 1 ] && [ "$(commanded "$1" output down)" = 1 ]; }
    wait_for 20 told "$s" || fail "$s: the output alert not posted or commanded"
    line=$(grep "^orb5mon: alert [^ ]* output down: " "$WORK/$s/stderr") || fail "$s: no alert logged"
    if ! [[ "$line" =~ ^orb5mon:\ alert\ [0-9T:Z-]+\ output\ down:\ Output\ MQTT\ to\ 127.0.0.1:${port[$s]}\ down\ for\ [0-9]+\ s:\ (.*)$ ]] ||
        [ "${BASH_REMATCH[1]}" != "${why[$s]}" ]; then
        fail "$s: alert line: $line"
    fi
    # The station runs on: it archives.
    archives() { compgen -G "$WORK/$1/data/*.5tp" >/dev/null; }
    wait_for 20 archives "$s" || fail "$s archives nothing"
done
for s in password ca name; do
    station_quit "$s"
    [ "$(grep -c "^orb5mon: MQTT to " "$WORK/$s/stderr")" = 1 ] || fail "$s: told more than once: $(cat "$WORK/$s/stderr")"
done
echo PASS
