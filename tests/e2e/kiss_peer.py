#!/usr/bin/env python3
"""The far end of a KISS link for the end-to-end tests: the master of a pseudo-terminal
(mode pty: DIR/slave names the slave) or a loopback KISS-over-TCP server (mode tcp:
DIR/port holds its port). Everything the monitor sends is appended to DIR/received at
once; each file DIR/send-*.bin is sent when it appears and then renamed to .sent. Ends
when DIR/stop appears or after TIMEOUT seconds (default 120); in mode tcp also when the
monitor closes its connection, after which DIR/closed exists (what it sent is all in
DIR/received by then)."""
import os
import pty
import select
import socket
import sys
import time


def main():
    mode, d = sys.argv[1], sys.argv[2]
    deadline = time.monotonic() + (float(sys.argv[3]) if len(sys.argv) > 3 else 120.0)
    listener = None
    if mode == "pty":
        fd, slave = pty.openpty()
        # The slave stays open here too, so that the master never reads EIO while the
        # monitor has not opened it yet or has closed it already.
        name = os.ttyname(slave)
        with open(os.path.join(d, "slave.tmp"), "w") as f:
            f.write(name)
        os.rename(os.path.join(d, "slave.tmp"), os.path.join(d, "slave"))
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with open(os.path.join(d, "port.tmp"), "w") as f:
            f.write(str(listener.getsockname()[1]))
        os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
        listener.settimeout(max(0.1, deadline - time.monotonic()))
        conn, _ = listener.accept()
        fd = conn.fileno()

    received = open(os.path.join(d, "received"), "ab", buffering=0)
    while time.monotonic() < deadline and not os.path.exists(os.path.join(d, "stop")):
        ready, _, _ = select.select([fd], [], [], 0.02)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if data:
                received.write(data)
            elif mode == "tcp":
                break
            else:
                time.sleep(0.02)
        for name in sorted(os.listdir(d)):
            if name.startswith("send-") and name.endswith(".bin"):
                path = os.path.join(d, name)
                with open(path, "rb") as f:
                    data = f.read()
                while data:
                    n = os.write(fd, data)
                    data = data[n:]
                os.rename(path, path[:-4] + ".sent")
    received.close()
    if mode == "tcp":
        open(os.path.join(d, "closed"), "w").close()


if __name__ == "__main__":
    main()
