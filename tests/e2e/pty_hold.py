#!/usr/bin/env python3
"""Holds a pseudo-terminal for an end-to-end test: writes the slave's path to PATHFILE,
then appends every byte the program sends on it to LOGFILE, until SIGTERM or LIMIT
seconds have passed. The slave stays open here too, so the line never hangs up.

usage: pty_hold.py PATHFILE LOGFILE [LIMIT]"""
import os
import select
import signal
import sys
import time


def main():
    path_file, log_file = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
    master, slave = os.openpty()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(log_file, "wb") as log:
        tmp = path_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(os.ttyname(slave) + "\n")
        os.rename(tmp, path_file)
        end = time.monotonic() + limit
        while time.monotonic() < end:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    time.sleep(0.05)
                    continue
                log.write(data)
                log.flush()
    os.close(slave)


if __name__ == "__main__":
    main()
