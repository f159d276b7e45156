#!/usr/bin/env python3
"""A client of the monitor's KISS-over-TCP server for the end-to-end tests: connects to
127.0.0.1:PORT (retrying until the server listens) and appends everything it receives to
DIR/client-NAME. DIR/client-NAME.up appears once connected, DIR/client-NAME.eof when the
server closed the connection. With --stall it asks for a tiny receive buffer and reads
nothing until DIR/read-NAME appears. Ends at the server's close, when DIR/stop appears,
or after 120 seconds (--seconds N: after N)."""
import os
import select
import socket
import sys
import time


def main():
    d, name, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    opts = sys.argv[4:]
    stall = "--stall" in opts
    seconds = float(opts[opts.index("--seconds") + 1]) if "--seconds" in opts else 120
    deadline = time.monotonic() + seconds
    out = os.path.join(d, "client-" + name)
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if stall:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.connect(("127.0.0.1", port))
            break
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                return
            time.sleep(0.05)
    # Bytes a client sends are read and dropped by the server.
    s.sendall(b"\xc0\x00junk\xc0")
    open(out, "wb").close()
    open(out + ".up", "w").close()
    with open(out, "ab", buffering=0) as f:
        while time.monotonic() < deadline and not os.path.exists(os.path.join(d, "stop")):
            if stall and not os.path.exists(os.path.join(d, "read-" + name)):
                time.sleep(0.02)
                continue
            ready, _, _ = select.select([s], [], [], 0.02)
            if not ready:
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                open(out + ".eof", "w").close()
                return
            f.write(data)


if __name__ == "__main__":
    main()
