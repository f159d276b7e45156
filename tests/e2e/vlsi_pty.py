#!/usr/bin/env python3
"""Holds the master side of a pseudo-terminal for the end-to-end tests of mode s.

Usage: vlsi_pty.py NAME_FILE [TIMEOUT_S]
Writes the slave's path into NAME_FILE, then copies the bytes of every standard input
line (hexadecimal pairs, blanks between) to the master, discarding whatever the other
side sends; NAME_FILE.lines holds how many lines it has written. Ends at the end of its
input or after TIMEOUT_S seconds (default 120)."""

import os
import select
import sys
import time
import tty

def main():
    name_file = sys.argv[1]
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 120.0)
    master, slave = os.openpty()
    # Raw from the start, so bytes that arrive before the monitor sets the line up are
    # kept as they are; the slave stays open here so the master never sees a hang-up.
    tty.setraw(slave)
    with open(name_file + ".tmp", "w") as f:
        f.write(os.ttyname(slave))
    os.rename(name_file + ".tmp", name_file)
    stdin = sys.stdin.fileno()
    pending = b""
    lines = 0
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stdin, master], [], [], 0.1)
        if master in ready:
            try:
                os.read(master, 4096)
            except OSError:
                pass
        if stdin in ready:
            chunk = os.read(stdin, 4096)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                data = bytes.fromhex(line.decode().strip())
                os.write(master, data)
                lines += 1
                with open(name_file + ".lines.tmp", "w") as f:
                    f.write("%d\n" % lines)
                os.rename(name_file + ".lines.tmp", name_file + ".lines")
    os.close(master)
    os.close(slave)

if __name__ == "__main__":
    main()
