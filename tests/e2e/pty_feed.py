#!/usr/bin/env python3
"""A device for an end-to-end test that can be unplugged: opens a pseudo-terminal,
writes the slave's path to PATHFILE, then writes to the master every byte that arrives
on the FIFO FEED, and drops what the program sends. Once the program has set the line
raw (the slave's modes are looked at here), PATHFILE.raw is made, so that a test knows
the port took the device up. SIGTERM or LIMIT seconds end it; its end closes the master,
which is a device that goes away for the program on the slave.

usage: pty_feed.py PATHFILE FEED [LIMIT]"""
import os
import select
import signal
import sys
import termios
import time


def main():
    path_file, feed = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    master, slave = os.openpty()
    if not os.path.exists(feed):
        os.mkfifo(feed)
    # Read and write, so that a writer that comes and goes never ends the feed.
    fifo = os.open(feed, os.O_RDWR | os.O_NONBLOCK)
    tmp = path_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(os.ttyname(slave) + "\n")
    os.rename(tmp, path_file)
    raw_seen = False
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if not raw_seen and not termios.tcgetattr(slave)[3] & termios.ICANON:
            open(path_file + ".raw", "w").close()
            raw_seen = True
        ready, _, _ = select.select([fifo, master], [], [], 0.05)
        if fifo in ready:
            data = os.read(fifo, 4096)
            if data:
                os.write(master, data)
        if master in ready:
            try:
                os.read(master, 4096)
            except OSError:
                time.sleep(0.05)


if __name__ == "__main__":
    main()
