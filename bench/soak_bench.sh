#!/bin/bash
# Soak run of orb5mon: 100 frames a second from orbsim through a pseudo-terminal to
# `orb5mon /a` in an 80x25 tmux pane, archiving, for SOAK_SECONDS (default 1800). Every
# 10 s it samples the monitor's resident memory (/proc/PID/status VmRSS), its open
# descriptors (/proc/PID/fd) and the records archived so far, and prints a table, then
# `RESULT soak: rss <first>-><last> kB, fds <first>-><last>`. Fails when, after the
# first 30 s of warm-up, resident memory grows by more than SOAK_RSS_KB (default 1024)
# or the descriptors change, or when the archive does not hold every good frame that
# orbsim sent. Not part of make test.
# usage: [SOAK_SECONDS=N] bench/soak_bench.sh [BUILD_DIR]   (default build)
ORB_SRC=$(cd "$(dirname "$0")/.." && pwd)
ORB_BIN=$(cd "${1:-$ORB_SRC/build}" && pwd)
export ORB_SRC ORB_BIN
source "$ORB_SRC/tests/e2e/monitor_lib.sh"

SOAK=${SOAK_SECONDS:-1800}
BOUND=${SOAK_RSS_KB:-1024}
WARM=30
EVERY=10
RECORD=56  # bytes of one archive record of the example satellite's frames
ORBSIM=$ORB_BIN/simulator/orbsim
need "$ORBSIM"

# 100 frames a second at a line speed that carries them with room to spare.
"$ORBSIM" --pty --seed 11 --interval 0.01 --baud 230400 --duration $((SOAK + 5)) \
    > "$WORK/sim.out" 2> "$WORK/sim.err" &
SIM=$!
E2E_PIDS+=("$SIM")
E2E_LOGS+=("$WORK/sim.err")
wait_for 10 test -s "$WORK/sim.out" || fail "orbsim printed no port"
run_monitor soak "$(head -1 "$WORK/sim.out")" "$CFG_DIR" /a
wait_for 10 test -s "$WORK/soak.pid" || fail "orb5mon did not start"
PID=$(cat "$WORK/soak.pid")
archive() { find "$WORK" -maxdepth 1 -name "*.5tp" | sort | head -1; }
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ -n "$(archive)" ]' || fail "no archive after 10 s"

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$PID/status"; }
fds() { find "/proc/$PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }
records() { echo $(( $(stat -c %s "$(archive)") / RECORD )); }

printf '%8s %10s %6s %10s %10s\n' seconds "rss kB" fds records "frames/s"
start=${EPOCHREALTIME//[.,]/}
rows=()
last_records=0
for ((t = EVERY; t <= SOAK; t += EVERY)); do
    # Sleep to the sample's own moment, so that the samples do not drift.
    now=${EPOCHREALTIME//[.,]/}
    wait_us=$(( start + t * 1000000 - now ))
    [ "$wait_us" -gt 0 ] && sleep "$(printf '%d.%06d' $((wait_us / 1000000)) $((wait_us % 1000000)))"
    kill -0 "$PID" 2>/dev/null || fail "orb5mon ended after ${t} s"
    r=$(rss); f=$(fds); n=$(records)
    printf '%8d %10d %6d %10d %10d\n' "$t" "$r" "$f" "$n" $(( (n - last_records) / EVERY ))
    last_records=$n
    rows+=("$t $r $f")
done

# orbsim ends its pass by itself and keeps the line open a moment, so the last frames
# reach the monitor before the pseudo-terminal goes.
# (a child that has ended stays a zombie until waited for: state Z)
# shellcheck disable=SC2317  # called through wait_for
sim_gone() { [ ! -e "/proc/$SIM" ] || [ "$(awk '{ print $3 }' "/proc/$SIM/stat")" = Z ]; }
wait_for 30 sim_gone || fail "orbsim did not end its pass"
wait "$SIM" 2>/dev/null
sent=$(sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/sim.err")
sleep 1  # the last frames reach the archive
kept=$(records)
keys soak q
check_end soak 0

printf '%s\n' "${rows[@]}" | awk -v warm="$WARM" -v bound="$BOUND" -v sent="$sent" -v kept="$kept" '
    NR == 1 { r0 = $2; f0 = $3 }
    $1 >= warm && base == "" { base = $2; fbase = $3 }
    base != "" { if ($2 - base > grow) grow = $2 - base; if ($3 != fbase) fchange = 1 }
    { r1 = $2; f1 = $3 }
    END {
        printf "frames sent by orbsim %s, records archived %s\n", sent, kept
        printf "after %d s of warm-up: resident memory grew by at most %d kB (bound %d kB)%s\n",
            warm, grow, bound, fchange ? ", descriptors changed" : ", descriptors unchanged"
        printf "RESULT soak: rss %d->%d kB, fds %d->%d\n", r0, r1, f0, f1
        exit !(base != "" && grow <= bound && !fchange && sent != "" && sent == kept)
    }' || fail "soak: memory or descriptors grew, or frames were lost"
finish
