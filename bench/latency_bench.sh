#!/bin/bash
# Latency of orb5mon live: the time from writing a KISS frame at the master of its
# pseudo-terminal to the frame's time appearing in the cells of its 80x25 tmux pane,
# beside `cat` of another pseudo-terminal's slave in a pane of the same size and server
# (the time from writing a few bytes at that master to their appearing). The panes are
# read through a control-mode client: each time the pane's output is announced, its
# cells are captured and looked at, so nothing spins. The two are measured alternately,
# FRAMES samples each a round, ROUNDS rounds; the medians of the rounds' medians are
# printed. The screen is presented (not headless); the monitor keeps no archive.
#   bash bench/latency_bench.sh [BUILD_DIR] [FRAMES]   (default build/release, 20)
BENCH_ARGS="${1:-build/release} ${2:-20}"
BUILD=$(cd "${1:-build/release}" && pwd)
FRAMES=${2:-20}
source "$(dirname "$0")/bench_lib.sh"
export ORB_LOCK_DIR=$BENCH_WORK
for p in "$BUILD/monitor/orb5mon" "$BUILD/tools/kissframe"; do
    [ -x "$p" ] || { echo "latency_bench: no $p" >&2; exit 1; }
done

# A private tmux server; whatever happens, it goes with the script.
SOCK=orb-latency-$$
export TMUX_TMPDIR=$BENCH_WORK  # its socket goes with the work folder
unset TMUX
# shellcheck disable=SC2317  # run by the EXIT trap
latency_cleanup() {
    tmux -L "$SOCK" kill-server 2>/dev/null
    bench_cleanup
}
trap latency_cleanup EXIT

cat > "$BENCH_WORK/latency.py" <<'EOF'
"""Measures the latencies; arguments: BUILD SRC WORK SOCKET ROUNDS FRAMES."""
import calendar
import os
import random
import select
import signal
import statistics
import subprocess
import sys
import time
import tty

BUILD, SRC, WORK, SOCK = sys.argv[1:5]
ROUNDS, FRAMES = int(sys.argv[5]), int(sys.argv[6])
T0 = calendar.timegm((2026, 12, 20, 21, 5, 0))  # the first frame's time
DEADLINE = 5.0  # seconds a sample may take before the run fails


def tmux(*args):
    done = subprocess.run(["tmux", "-L", SOCK, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("tmux %s: %s" % (args[0], done.stderr.strip()))
    return done.stdout


class Control:
    """A control-mode client of the server: commands in, their answers and the
    servers's notices (%output of each pane) out."""

    def __init__(self):
        self.proc = subprocess.Popen(["tmux", "-L", SOCK, "-C", "attach", "-t", "lat"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.fd = self.proc.stdout.fileno()
        self.buf = b""
        self.outputs = {}  # pane id -> notices of output seen

    def line(self, until):
        while b"\n" not in self.buf:
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            data = os.read(self.fd, 65536)
            if not data:
                raise RuntimeError("the control client ended")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        if line.startswith(b"%output "):
            pane = line.split(b" ", 2)[1].decode()
            self.outputs[pane] = self.outputs.get(pane, 0) + 1
        return line

    def command(self, text, until):
        """The answer's lines of one command (None past the deadline)."""
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()
        lines, inside = [], False
        while True:
            line = self.line(until)
            if line is None:
                return None
            if not inside:
                inside = line.startswith(b"%begin ")
            elif line.startswith((b"%end ", b"%error ")):
                return lines
            else:
                lines.append(line.decode(errors="replace"))

    def wait_output(self, pane, seen, until):
        """Until the pane's output count passes seen; False past the deadline."""
        while self.outputs.get(pane, 0) <= seen:
            if self.line(until) is None:
                return False
        return True


def drain(fd):
    """Drops what a program sent to its port (the TNC start commands)."""
    while select.select([fd], [], [], 0)[0]:
        try:
            if not os.read(fd, 4096):
                return
        except OSError:
            return


def sample(ctl, pane, master, data, token):
    """Writes data at master; milliseconds until token shows in the pane's cells."""
    until = time.monotonic() + DEADLINE
    start = time.perf_counter_ns()
    os.write(master, data)
    while True:
        seen = ctl.outputs.get(pane, 0)
        rows = ctl.command("capture-pane -p -t " + pane, until)
        if rows is None:
            raise RuntimeError("no answer from tmux")
        if any(token in r for r in rows):
            return (time.perf_counter_ns() - start) / 1e6
        # Output announced while the capture was on its way may not be in it: look again.
        if ctl.outputs.get(pane, 0) == seen and not ctl.wait_output(pane, seen, until):
            raise RuntimeError("%r never showed; the pane:\n%s" % (token, "\n".join(rows)))


def pause(masters):
    """A quiet spell between samples, of varying length, so each sample starts from a
    program waiting for input."""
    until = time.monotonic() + random.uniform(0.03, 0.06)
    while (left := until - time.monotonic()) > 0:
        for fd in select.select(masters, [], [], left)[0]:
            drain(fd)


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    random.seed(16)
    mon_master, mon_slave = os.openpty()
    cat_master, cat_slave = os.openpty()
    tty.setraw(cat_slave)  # cat is handed each byte as it comes
    with open(WORK + "/tmux.conf", "w") as f:
        f.write("set -g status off\nset -g remain-on-exit on\n")
    monitor = ("cd %s && exec env -u SATDATA -u COMIN -u NO_COLOR TZ=UTC COM1=%s SATCFG=%s "
               "%s/monitor/orb5mon 2> %s/orb5mon.err"
               % (WORK, os.ttyname(mon_slave), SRC + "/examples", BUILD, WORK))
    tmux("-f", WORK + "/tmux.conf", "new-session", "-d", "-s", "lat", "-x", "80", "-y", "25",
         "-n", "mon", monitor)
    tmux("new-window", "-d", "-t", "lat", "-n", "cat", "exec cat " + os.ttyname(cat_slave))
    ctl = Control()
    panes = {}
    for name in ("mon", "cat"):  # a control client leaves the size as made: checked
        pane, size = tmux("display", "-p", "-t", "lat:" + name,
                          "#{pane_id} #{pane_width}x#{pane_height}").split()
        if size != "80x25":
            raise RuntimeError("pane %s is %s, not 80x25" % (name, size))
        panes[name] = pane

    # The monitor is up when its status row shows.
    until = time.monotonic() + 10
    while True:
        drain(mon_master)
        rows = ctl.command("capture-pane -p -t " + panes["mon"], until)
        if rows is None:
            raise RuntimeError("orb5mon did not start: " + open(WORK + "/orb5mon.err").read())
        if len(rows) >= 25 and rows[24].startswith("orb5mon  |"):
            break
        ctl.wait_output(panes["mon"], ctl.outputs.get(panes["mon"], 0), min(until, time.monotonic() + 0.2))

    # Every frame is made beforehand: frame k carries time T0 + k and a battery voltage.
    frames = []
    for k in range(3 + ROUNDS * FRAMES):
        data = subprocess.run([BUILD + "/tools/kissframe", str(T0 + k), "0x2000", str(1000 + k % 3000),
                               "2050"], check=True, capture_output=True).stdout
        frames.append((data, time.strftime("%b %d %H:%M:%S", time.gmtime(T0 + k))))
    masters = [mon_master, cat_master]
    k = 0
    for _ in range(3):  # warm-up, not counted
        sample(ctl, panes["mon"], mon_master, *frames[k])
        sample(ctl, panes["cat"], cat_master, b"\rc%06d" % k, "c%06d" % k)
        k += 1
        pause(masters)
    mon_rounds, cat_rounds = [], []
    for r in range(1, ROUNDS + 1):
        mon, cat = [], []
        for _ in range(FRAMES):
            mon.append(sample(ctl, panes["mon"], mon_master, *frames[k]))
            k += 1
            pause(masters)
        for i in range(FRAMES):
            cat.append(sample(ctl, panes["cat"], cat_master, b"\rc%06d" % (k + i), "c%06d" % (k + i)))
            pause(masters)
        mon_rounds.append(statistics.median(mon))
        cat_rounds.append(statistics.median(cat))
        print("  round %d: orb5mon %.3f ms (max %.3f), cat %.3f ms (max %.3f), ratio %.2f"
              % (r, mon_rounds[-1], max(mon), cat_rounds[-1], max(cat),
                 mon_rounds[-1] / cat_rounds[-1]), flush=True)
    m, c = statistics.median(mon_rounds), statistics.median(cat_rounds)
    print("median of %d rounds of %d samples: orb5mon %.3f ms, cat %.3f ms (ratio %.2f)"
          % (ROUNDS, FRAMES, m, c, m / c))
    print("RESULT latency: %.3f ms vs cat %.3f ms" % (m, c))
    ctl.proc.stdin.close()
    ctl.proc.wait(timeout=5)


if __name__ == "__main__":
    try:
        main()
    except RuntimeError as e:
        print("latency_bench: %s" % e, file=sys.stderr)
        sys.exit(1)
    finally:
        subprocess.run(["tmux", "-L", SOCK, "kill-server"], capture_output=True)
EOF

echo "byte at the pseudo-terminal to cell in an 80x25 tmux pane, orb5mon against cat, ms:"
python3 "$BENCH_WORK/latency.py" "$BUILD" "$BENCH_SRC" "$BENCH_WORK" "$SOCK" "$ROUNDS" "$FRAMES" &
BENCH_PIDS+=($!)
wait $!
rc=$?
[ "$rc" = 0 ] && echo "  reproduce: ROUNDS=$ROUNDS bash bench/$(basename "$0") $BENCH_ARGS"
exit $rc
