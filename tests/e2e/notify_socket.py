#!/usr/bin/env python3
"""A service manager's notification socket for the end-to-end tests: binds a datagram
socket at PATH and writes each message it receives as one line of NOTES: the time it
came (seconds of the monotonic clock) and the message, its line ends written as '|'.
Ends when PATH.stop appears or after 120 seconds."""
import os
import socket
import sys
import time

path, notes = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
s.settimeout(0.1)
deadline = time.monotonic() + 120
with open(notes, "a") as out:
    while time.monotonic() < deadline and not os.path.exists(path + ".stop"):
        try:
            data = s.recv(4096)
        except socket.timeout:
            continue
        out.write("%.3f %s\n" % (time.monotonic(), data.decode().replace("\n", "|")))
        out.flush()
os.unlink(path)
