#!/bin/bash
# orbpass on the examples (the made-up set of Quill-5, NORAD 99505 from `o norad` of
# examples/orb5mon.cfg) and a station file of its own: whole outputs of the passes in
# the three formats, of --at and of --check, and the faults with their messages and
# exit statuses.
set -u
. "$(dirname "$0")/lib.sh"
ORBPASS="$ORB_BIN/orbpass/orbpass"
need "$ORBPASS"
cd "$WORK" || exit 1
export SATCFG="$ORB_SRC/examples" ORBSTATION="$WORK/station.cfg"
printf 'callsign = N0CALL\nlatitude = 52.1234\nlongitude = -4.3211\naltitude = 120\nelements = %s\nmin_elevation = 5\ndownlink = 437525000\n' \
    "$ORB_SRC/examples/quill5.tle" > station.cfg

# check NAME STATUS EXPECTED_STDOUT EXPECTED_STDERR ARGS...
check() {
    local name=$1 status=$2 out=$3 err=$4; shift 4
    timeout 30 "$ORBPASS" "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
    local got=$?
    [ "$got" = "$status" ] || { cat "$WORK/err"; fail "$name: status $got, expected $status"; }
    [ "$(cat "$WORK/out")" = "$out" ] || { diff <(echo "$out") "$WORK/out"; fail "$name: stdout"; }
    [ "$(cat "$WORK/err")" = "$err" ] || { diff <(echo "$err") "$WORK/err"; fail "$name: stderr"; }
}

check "a day of passes" 0 "Passes of 99505 QUILL-5 over 52.1234 N 4.3211 W 120 m, above 5.0 degrees
AOS (UTC)            Az   Culmination (UTC)    Elev     Az  LOS (UTC)            Az   Duration
2027-01-03 07:16:13  63.1  2027-01-03 07:17:19   5.6   49.3  2027-01-03 07:18:26  35.5     2:13
2027-01-03 08:45:58 142.3  2027-01-03 08:50:28  39.6   68.8  2027-01-03 08:54:58 355.4     9:00
2027-01-03 10:20:41 206.7  2027-01-03 10:24:46  21.4  267.4  2027-01-03 10:28:52 328.2     8:10
2027-01-03 21:46:30  28.5  2027-01-03 21:50:47  26.1   94.4  2027-01-03 21:55:02 160.3     8:31
2027-01-03 23:20:35   2.0  2027-01-03 23:24:58  32.0  293.1  2027-01-03 23:29:19 224.1     8:44" "" \
    --from 2027-01-03T00:00:00

check "csv" 0 "aos,aos_azimuth,culmination,max_elevation,culmination_azimuth,los,los_azimuth,duration
2027-01-03T08:45:57.757Z,142.3,2027-01-03T08:50:27.517Z,39.5794,68.8,2027-01-03T08:54:58.231Z,355.4,540.5
2027-01-03T10:20:41.206Z,206.7,2027-01-03T10:24:45.772Z,21.4017,267.4,2027-01-03T10:28:51.590Z,328.2,490.4" "" \
    --from 2027-01-03T08:00:00 --days 0.2 --format csv

# A pass under way at the start is given whole; --min-elevation overrides the file's.
check "json above 30 degrees" 0 '{"norad":99505,"name":"QUILL-5","station":{"latitude":52.123400,"longitude":-4.321100,"altitude":120.0},"min_elevation":30.00,"passes":[{"aos":"2027-01-03T08:49:14.563Z","aos_azimuth":111.7,"culmination":"2027-01-03T08:50:27.517Z","max_elevation":39.5794,"culmination_azimuth":68.8,"los":"2027-01-03T08:51:40.574Z","los_azimuth":25.9,"duration":146.0}]}' "" \
    --from "2027-01-03 08:50:00Z" --days 0.01 --format=json --min-elevation 30

check "--at" 0 "Time          2027-01-03 10:57:00
Satellite     99505 QUILL-5
TEME          2332.832 6446.487 753.716 km  1.224813 0.450876 -7.493500 km/s
Below         6.3128 N 163.0129 E, 519.031 km up
Azimuth       14.62 degrees
Elevation     -58.91 degrees
Range         11533.528 km
Range rate    3.4333 km/s
Doppler       -5010.6 Hz (437519989.4 Hz heard of 437525000.0 Hz)
Sunlit        no (umbra)" "" --at 2027-01-03T10:57:00

check "--at csv, another station" 0 "time,norad,latitude,longitude,altitude_km,azimuth,elevation,range_km,range_rate_km_s,doppler_hz,sunlit,shadow
2027-01-03T08:50:27.517Z,99505,53.6781,3.5575,524.295,213.99,27.80,1001.225,-4.5851,6691.6,yes,sunlit" "" \
    --at 2027-01-03T08:50:27.517 --format csv --station 60,10.5,300

check "--check" 0 "99505 2027-01-02T12:00:00Z ok QUILL-5" "" --check "$ORB_SRC/examples/quill5.tle"
# Every set a line, also one of an epoch before 1970 (year 58 is 1958).
{ cat "$ORB_SRC/examples/quill5.tle"
  echo "1 90005U 58002B   58179.78495062  .00000023  00000-0  28098-4 0  4755"
  echo "2 90005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157 13662"; } > two.tle
check "--check of two sets" 0 "99505 2027-01-02T12:00:00Z ok QUILL-5
90005 1958-06-28T18:50:20Z ok -" "" --check two.tle

# Faults: each with its message and status.
sed '3s/1231$/1232/' "$ORB_SRC/examples/quill5.tle" > bad.tle
check "--check of a bad checksum" 2 "" "orbpass: bad.tle:3: line 2: the checksum field (column 69) is 2, the line gives 1" \
    --check bad.tle
check "a bad element file" 2 "" "orbpass: bad.tle:3: line 2: the checksum field (column 69) is 2, the line gives 1" \
    --elements bad.tle --from 2027-01-03T00:00:00
check "no set of the satellite" 3 "" "orbpass: $ORB_SRC/examples/quill5.tle: no element set of NORAD 12345" \
    --norad 12345 --from 2027-01-03T00:00:00
check "old elements" 0 "Passes of 99505 QUILL-5 over 52.1234 N 4.3211 W 120 m, above 5.0 degrees
AOS (UTC)            Az   Culmination (UTC)    Elev     Az  LOS (UTC)            Az   Duration
2027-03-01 00:49:26 325.6  2027-03-01 00:50:36   5.7  311.3  2027-03-01 00:51:46 296.9     2:20" "orbpass: warning: elements of 99505 are 57.5 days old (epoch 2027-01-02T12:00:00Z)" \
    --from 2027-03-01T00:00:00 --days 0.1
check "a bad option" 1 "" "orbpass: unknown option: --bogus
Try 'orbpass --help' for more information." --bogus
check "a bad time" 1 "" "orbpass: --from: not a time: 2027-02-30T00:00:00
Try 'orbpass --help' for more information." --from 2027-02-30T00:00:00
check "a bad station" 1 "" "orbpass: --station: LAT,LON[,ALT] is needed (degrees, metres)
Try 'orbpass --help' for more information." --station 91,0
printf 'latitude = 52\nlongitude = 4\naltitude = 12000\n' > high.cfg
ORBSTATION=$WORK/high.cfg check "a faulty station file" 2 "" "orbpass: $WORK/high.cfg:3: bad value: altitude = 12000"
printf 'callsign = N0CALL\n' > nowhere.cfg
ORBSTATION=$WORK/nowhere.cfg check "no place" 2 "" \
    "orbpass: no station: the station file gives no latitude and longitude (or use --station)"
ORBSTATION=$WORK/nowhere.cfg check "no element file" 2 "" \
    "orbpass: no element file: the station file has no \`elements = FILE\` (or use --elements)" --station 52,4
check "a configuration without o norad" 2 "" "orbpass: $WORK/plain.cfg: no \`o norad\` line names the satellite (or use --norad)" \
    --satellite "$(grep -v '^o norad' "$ORB_SRC/examples/orb5mon.cfg" > plain.cfg; echo "$WORK/plain.cfg")"
echo "PASS"
