#!/usr/bin/env bash
# A pass heard through a software TNC: telemetry frames made into 1200 baud AFSK audio by
# the packet generator, decoded by the software TNC from that audio, and handed to
# orb5mon on a tcp: port (KISS over TCP). The monitor shows and archives every frame,
# and sends the TNC neither the start text nor the return frame, which a KISS-only
# peer takes for a client in command mode.
. "$(dirname "$0")/kiss_lib.sh"
{ command -v direwolf >/dev/null && command -v gen_packets >/dev/null; } ||
    fail "the software TNC is not installed (apt-get install direwolf)"

T1=1797800700  # 2026-12-20 21:05:00 UTC
T2=1797800710
"$kissframe" $T1 0x2000 1000 2050 > "$WORK/f1"
"$kissframe" $T2 0x2000 1100 0x2002 3000 0x1064 0x0065 > "$WORK/f2"
# One sound file a frame: the generator keeps the line end of a packet read from a file
# in its information field, but not of one alone on its standard input. The files are
# played one after the other (the header of the second is a moment of noise).
for f in f1 f2; do
    python3 "$ORB_SRC/tests/e2e/tnc_audio.py" "$WORK/$f" | tr -d '\n' |
        gen_packets -r 44100 -b 1200 -o "$WORK/$f.wav" - > "$WORK/gen.log" 2>&1 ||
        fail "no audio: $(cat "$WORK/gen.log")"
done
cat "$WORK/f1.wav" "$WORK/f2.wav" > "$WORK/pass.wav"

# The TNC reads its audio from a FIFO that this script holds open, so that it keeps
# running after the audio; its KISS server is on a free loopback port.
# (The TNC takes ports up to 49151 only, below the system's own range.)
PORT=$(free_port_in 20000 30000) || fail "no free loopback port"
printf 'ADEVICE stdin null\nARATE 44100\nCHANNEL 0\nMODEM 1200\nKISSPORT %s\nAGWPORT 0\n' \
    "$PORT" > "$WORK/tnc.conf"
mkfifo "$WORK/audio"
exec 3<>"$WORK/audio"
direwolf -c "$WORK/tnc.conf" -t 0 -n 1 -r 44100 -b 16 - < "$WORK/audio" > "$WORK/tnc.log" 2>&1 &
E2E_PIDS+=($!)
listening() { grep -q "Ready to accept KISS TCP client application" "$WORK/tnc.log"; }
wait_for 20 listening || fail "the software TNC did not start: $(cat "$WORK/tnc.log")"

mkdir "$WORK/data"
start_monitor "COM1=tcp:127.0.0.1:$PORT" "SATDATA=$WORK/data" -- /a
attached() { grep -q "Attached to KISS TCP client application" "$WORK/tnc.log"; }
wait_for 10 attached || fail "orb5mon did not connect: $(cat "$WORK/tnc.log")"
wait_for 10 screen_has "ARCHIVE ON" || fail "orb5mon did not start"
cat "$WORK/pass.wav" >&3

wait_for 20 screen_has "Dec 20 21:05:10" || fail "frame 2 not shown: $(cat "$WORK/tnc.log")"
heading() { printf '  Page =   0| Num. to change page | H for Help | S for status | %s' "$1"; }
expect_row 1 "$(heading 'Dec 20 21:05:10')"
expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '     5.37 ')$(slot 'Battery voltage' '')"
expect_row 4 "$(slot 'Bus voltage' '    18.30 ')$(slot 'Bus voltage' '')$(slot 'Panel +X current' '    50.50 ')"
tm send-keys -t orb q
ended_normally

"$kissframe" -a $T1 0x2000 1000 2050 > "$WORK/expect-archive"
"$kissframe" -a $T2 0x2000 1100 0x2002 3000 0x1064 0x0065 >> "$WORK/expect-archive"
[ "$(ls "$WORK/data")" = 126122021.5tp ] || fail "archive files: $(ls "$WORK/data")"
cmp "$WORK/data/126122021.5tp" "$WORK/expect-archive" || fail "archive contents"
# Anything the monitor sent on its way out has reached the TNC once the TNC has seen its
# connection end.
gone() { grep -q "KISS client application .* has gone away" "$WORK/tnc.log"; }
wait_for 20 gone || fail "the TNC did not see the monitor's connection end: $(cat "$WORK/tnc.log")"
! grep -q "Something unexpected from client application" "$WORK/tnc.log" ||
    fail "orb5mon sent the KISS-only TNC text meant for a TNC in command mode: $(cat "$WORK/tnc.log")"
echo "PASS"
