#!/usr/bin/env python3
"""The loads of web_server_bench.sh against a running orb5mon's web view on 127.0.0.1.

  web_server_load.py burst PORT PID ARCHIVE N   after an unpaced burst of N packets (the
        monitor replaying a capture), the seconds from the archive holding all N to
        /api/stats, /api/latest and the page's header all showing them
  web_server_load.py bodies PORT PID             100 MB bodies (Content-Length and chunked,
        POST and GET): each status, and the monitor's resident growth in kB
  web_server_load.py slow PORT ROUNDS CLIENTS    a new visitor's page (ms, median of ROUNDS)
        alone, then beside CLIENTS slow clients from 127.0.0.2-251 that send a header
        byte every 5 s and reconnect when closed
  web_server_load.py keepalive PORT ROUNDS       five requests on one kept-alive connection,
        the median ms of each over ROUNDS connections

Every wait has a bound; a failure prints why and ends with status 1."""
import json
import os
import resource
import selectors
import socket
import statistics
import struct
import sys
import threading
import time


def fail(why):
    print("web_server_load: " + why, file=sys.stderr)
    sys.exit(1)


def get(port, path, sock=None):
    """One GET; status and body. On sock (kept alive) when given, else a new connection."""
    own = sock is None
    s = sock or socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, "Connection: close\r\n" if own else "")).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        b = s.recv(65536)
        if not b:
            break
        data += b
    head, _, body = data.partition(b"\r\n\r\n")
    length = None
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v)
    while (length is None and own) or (length is not None and len(body) < length):
        b = s.recv(65536)
        if not b:
            break
        body += b
    if own:
        s.close()
    parts = head.split(b" ", 2)
    return (int(parts[1]) if len(parts) > 1 else 0), body


def rss_kb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def archive_records(path):
    """The number of records of the archives in folder path and the newest packet's time."""
    n, last = 0, None
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            data = f.read()
        at = 0
        while at + 2 <= len(data):
            (k,) = struct.unpack_from("<H", data, at)
            if at + 2 + k > len(data):
                break
            (last,) = struct.unpack_from("<I", data, at + 2)
            n += 1
            at += 2 + k
    return n, last


def cmd_burst(port, pid, archive, n):
    end = time.monotonic() + 60
    archived_at = None
    while time.monotonic() < end:
        try:
            count, _ = archive_records(archive)
        except OSError:
            count = 0
        if count >= n:
            archived_at = time.monotonic()
            break
        time.sleep(0.002)
    if archived_at is None:
        fail("the archive never held %d records" % n)
    _, newest = archive_records(archive)
    want_time = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(newest))
    want_page = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(newest))
    seen = {}
    while time.monotonic() < archived_at + 30:
        now = time.monotonic() - archived_at
        _, stats = get(port, "/api/stats")
        _, latest = get(port, "/api/latest")
        _, page = get(port, "/")
        checks = {
            "stats": json.loads(stats)["packets"] == n,
            "latest": latest and json.loads(latest)["time"] == want_time,
            "page": (b'<b id="packets">%d</b>' % n) in page and ('<b id="last">%s</b>' % want_page).encode() in page,
        }
        for k, ok in checks.items():
            if ok and k not in seen:
                seen[k] = now
        if len(seen) == 3:
            break
        time.sleep(0.005)
    if len(seen) != 3:
        fail("not right 30 s after the burst: %s" % sorted(set(["stats", "latest", "page"]) - set(seen)))
    print("%.3f %.3f %.3f" % (seen["stats"], seen["latest"], seen["page"]))


def send_body(port, head, body_parts):
    """Sends head then the body's parts until the server closes; the status it answered."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(head)
    try:
        for p in body_parts:
            s.sendall(p)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    data = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except (ConnectionResetError, socket.timeout):
        pass
    s.close()
    parts = data.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def cmd_bodies(port, pid):
    mb = 100
    block = b"x" * (1 << 20)
    plain = lambda: (block for _ in range(mb))
    chunked = lambda: (b"100000\r\n" + block + b"\r\n" if i < mb else b"0\r\n\r\n" for i in range(mb + 1))
    cases = [
        ("POST", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (mb << 20), plain),
        ("GET", b"GET /api/stats HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (mb << 20), plain),
        ("POST chunked", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked),
        ("GET chunked", b"GET /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked),
    ]
    before = rss_kb(pid)
    out = []
    for what, head, parts in cases:
        out.append("%s:%d" % (what.replace(" ", "_"), send_body(port, head, parts())))
    status, _ = get(port, "/api/stats")
    if status != 200:
        fail("the view no longer answers: %d" % status)
    print(" ".join(out), rss_kb(pid) - before, rss_kb(pid, "VmHWM") - before)


def visitor(port, rounds):
    ms = []
    for _ in range(rounds):
        t0 = time.monotonic()
        status, body = get(port, "/")
        ms.append((time.monotonic() - t0) * 1000)
        if status != 200 or not body.endswith(b"</html>\n"):
            fail("the page: %d" % status)
        time.sleep(0.1)
    return statistics.median(ms)


class slow_clients:
    """CLIENTS sockets from 127.0.0.2-251, each sending a byte of a request every 5 s and
    connecting again when the server closes it, in a thread of their own."""
    REQUEST = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 4000 + b"\r\n\r\n"

    def __init__(self, port, n):
        self.port, self.n = port, n
        self.sel = selectors.DefaultSelector()
        self.stop = False
        self.connects = 0
        self.held = 0
        self.socks = {}
        for i in range(n):
            self.connect(i)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self, i):
        s = socket.socket()
        s.setblocking(False)
        s.bind(("127.0.0.%d" % (2 + i % 250), 0))
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        self.connects += 1
        self.socks[i] = [s, 0, time.monotonic()]
        self.sel.register(s, selectors.EVENT_READ, i)

    def drop(self, i):
        s = self.socks[i][0]
        self.sel.unregister(s)
        s.close()
        self.connect(i)

    def run(self):
        while not self.stop:
            for key, _ in self.sel.select(0.05):
                i = key.data
                try:
                    b = self.socks[i][0].recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    b = b""
                if not b:
                    self.drop(i)
            now = time.monotonic()
            held = 0
            for i, (s, sent, last) in list(self.socks.items()):
                if now - last >= 5 or sent == 0:
                    try:
                        s.send(self.REQUEST[sent:sent + 1])
                        self.socks[i][1] = sent + 1
                        self.socks[i][2] = now
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        self.drop(i)
                        continue
                held += 1
            self.held = held

    def close(self):
        self.stop = True
        self.thread.join()
        for s, _, _ in self.socks.values():
            s.close()


def cmd_slow(port, rounds, n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, n + 256)), hard))
    alone = visitor(port, rounds)
    c = slow_clients(port, n)
    time.sleep(6)  # every client has connected, sent a byte or two and been closed once
    beside = visitor(port, rounds)
    connects = c.connects
    c.close()
    print("%.2f %.2f %d" % (alone, beside, connects))


def cmd_keepalive(port, rounds):
    per = [[] for _ in range(5)]
    for _ in range(rounds):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        for k in range(5):
            t0 = time.monotonic()
            status, _ = get(port, "/api/stats", s)
            per[k].append((time.monotonic() - t0) * 1000)
            if status != 200:
                fail("kept-alive request %d: %d" % (k + 1, status))
        s.close()
    print(" ".join("%.2f" % statistics.median(p) for p in per))


def main():
    cmd, port = sys.argv[1], int(sys.argv[2])
    if cmd == "burst":
        cmd_burst(port, int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    elif cmd == "bodies":
        cmd_bodies(port, int(sys.argv[3]))
    elif cmd == "slow":
        cmd_slow(port, int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "keepalive":
        cmd_keepalive(port, int(sys.argv[3]))
    else:
        fail("unknown command " + cmd)


if __name__ == "__main__":
    main()
