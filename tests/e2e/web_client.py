#!/usr/bin/env python3
"""Clients of the monitor's web view for the end-to-end tests, on 127.0.0.1 only.

  web_client.py get PORT PATH            prints the status line's code, then the body
  web_client.py metrics PORT             the samples of /metrics as parsed by
                                         prometheus_client, one "name{labels} value" a line
  web_client.py bad PORT                 bad requests get their 4xx; the server answers on
  web_client.py clients PORT WORK FRAME  64 event clients served, one more refused; FRAME
                                         (a file of KISS bytes) sent through the far end
                                         reaches all 64; a place freed is taken again
  web_client.py slow PORT WORK FRAMES N  a client that stops reading is dropped while a
                                         reading one gets all N packets of FRAMES

Every wait has a bound; a failure prints why and ends with status 1."""
import json
import os
import socket
import sys
import threading
import time

MAX_CLIENTS = 64


def fail(why):
    print("web_client: " + why, file=sys.stderr)
    sys.exit(1)


def wait_for(seconds, cond, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.02)
    fail("timed out: " + what)


def request(port, raw, timeout=10.0):
    """Sends raw bytes, reads the answer to its end (the server closes); status and body."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(raw)
    data = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except socket.timeout:
        pass
    s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    return status, head.decode("latin-1"), body


def get(port, path):
    return request(port, b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")


def metrics(port):
    from prometheus_client.parser import text_string_to_metric_families
    status, _, body = get(port, "/metrics")
    if status != 200:
        fail("/metrics: status %d" % status)
    out = []
    for family in text_string_to_metric_families(body.decode()):
        for s in family.samples:
            labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(s.labels.items()))
            out.append("%s%s %s" % (s.name, "{" + labels + "}" if labels else "", repr(s.value)))
    return out


def metric(port, name):
    for line in metrics(port):
        if line.split(" ")[0] == name:
            return float(line.split(" ")[1])
    return None


def send_frames(work, name, path):
    """Hands a file of bytes to the far end (tests/e2e/kiss_peer.py) and waits until sent."""
    with open(path, "rb") as f:
        data = f.read()
    tmp = os.path.join(work, name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, os.path.join(work, "send-%s.bin" % name))
    wait_for(10, lambda: os.path.exists(os.path.join(work, "send-%s.sent" % name)), "the far end sent " + name)


class events:
    """One /events client on a socket of its own; rcvbuf keeps the kernel's part small."""

    def __init__(self, port, rcvbuf=None):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.s.settimeout(10)
        self.s.connect(("127.0.0.1", port))
        self.s.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n")
        self.data = b""
        while b"\r\n\r\n" not in self.data:
            b = self.s.recv(4096)
            if not b:
                break
            self.data += b
        head, _, self.data = self.data.partition(b"\r\n\r\n")
        self.head = head.decode("latin-1")
        self.status = int(self.head.split(" ")[1]) if self.head.startswith("HTTP/1.1 ") else 0

    def read_some(self, timeout=0.2):
        self.s.settimeout(timeout)
        try:
            b = self.s.recv(262144)
        except socket.timeout:
            return True
        if not b:
            return False
        self.data += b
        return True

    def packets(self):
        """The data of every whole packet event so far."""
        out = []
        for block in self.data.split(b"\n\n")[:-1]:
            lines = block.split(b"\n")
            if lines and lines[0] == b"event: packet":
                out.append(json.loads(lines[1][len(b"data: "):]))
        return out

    def read_on(self):
        """Reads everything that comes, in a thread of its own, as a browser would."""
        def run():
            while self.read_some(1.0):
                pass
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=run, daemon=True)
        self.reader.start()

    def close(self):
        self.s.close()


def cmd_bad(port):
    long_header = b"X-Big: " + b"a" * 20000 + b"\r\n"
    cases = [
        ("unknown path", b"GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
        ("history without a channel", b"GET /api/history HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400),
        ("a channel that is no number", b"GET /api/history?channel=x1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400),
        ("a channel out of range", b"GET /api/history?channel=80 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400),
        ("a parameter more", b"GET /api/history?channel=0&x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400),
        ("a channel without history", b"GET /api/history?channel=64 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
        ("a request that would change something",
         b"POST /api/latest HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 404),
        ("a huge body", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n"
         + b"x" * 100000, 413),
        ("a huge URI", b"GET /" + b"a" * 10000 + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 414),
        ("a huge header", b"GET / HTTP/1.1\r\nHost: x\r\n" + long_header + b"Connection: close\r\n\r\n", 400),
        # Answered 400, or closed without an answer: either way nothing is served.
        ("not HTTP", b"HELLO\r\n\r\n", (400, 0)),
        # No request here takes a body: refused before it is read, chunked or not.
        ("a GET with a body", b"GET /api/latest HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 400),
        ("a chunked body", b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         + b"186a0\r\n" + b"x" * 100000 + b"\r\n0\r\n\r\n", 413),
        ("a chunked GET", b"GET /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         + b"2\r\n{}\r\n0\r\n\r\n", 413),
    ]
    wrong = []
    for what, raw, expect in cases:
        status, _, _ = request(port, raw)
        if status not in (expect if isinstance(expect, tuple) else (expect,)):
            wrong.append("%s: %d, expected %s" % (what, status, expect))
    # A request that never ends is given up by the server after its read timeout.
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    start = time.monotonic()
    answer = b""
    closed = False
    try:
        while True:
            b = s.recv(4096)
            if not b:
                closed = True
                break
            answer += b
    except socket.timeout:
        pass
    s.close()
    if answer and not answer.startswith(b"HTTP/1.1 4"):
        wrong.append("a request that never ends: %r" % answer[:40])
    if not closed or time.monotonic() - start > 15:
        wrong.append("a request that never ends was not closed within 15 s")
    status, _, _ = get(port, "/api/stats")
    if status != 200:
        wrong.append("the server no longer answers: %d" % status)
    if wrong:
        fail("; ".join(wrong))


def cmd_clients(port, work, frame):
    clients = [events(port) for _ in range(MAX_CLIENTS)]
    for i, c in enumerate(clients):
        if c.status != 200 or "Content-Type: text/event-stream" not in c.head:
            fail("client %d: %s" % (i, c.head))
    extra = events(port)
    if extra.status != 503:
        fail("client %d: %s" % (MAX_CLIENTS + 1, extra.head))
    extra.close()
    wait_for(10, lambda: metric(port, "orb5mon_web_clients") == MAX_CLIENTS, "64 clients counted")
    send_frames(work, "clients", frame)
    for i, c in enumerate(clients):
        wait_for(10, lambda: c.read_some() and len(c.packets()) == 1, "client %d's packet" % i)
    times = {c.packets()[0]["time"] for c in clients}
    if len(times) != 1:
        fail("the clients got different packets: %s" % times)
    print(times.pop())
    clients[0].close()
    later = []

    def one_more():
        c = events(port)
        if c.status == 200:
            later.append(c)
            return True
        c.close()
        return False
    wait_for(30, one_more, "a freed place taken again")
    for c in clients[1:] + later:
        c.close()


def cmd_slow(port, work, frames, n):
    wait_for(30, lambda: metric(port, "orb5mon_web_clients") == 0, "the places of earlier clients freed")
    stuck = events(port, rcvbuf=4096)
    reader = events(port)
    if stuck.status != 200 or reader.status != 200:
        fail("clients not served: %s / %s" % (stuck.head, reader.head))
    wait_for(10, lambda: metric(port, "orb5mon_web_clients") == 2, "two clients counted")
    reader.read_on()
    # In parts of 20 frames, each well within what one client's queue holds, so that a
    # client that reads keeps up however slowly the test's reader is scheduled.
    with open(frames, "rb") as f:
        data = f.read()
    ends = [i + 1 for i, b in enumerate(data) if b == 0xC0][1::2]  # each frame is C0 ... C0
    start = 0
    for part, k in enumerate(range(19, len(ends), 20)):
        with open(os.path.join(work, "part"), "wb") as f:
            f.write(data[start:ends[k]])
        start = ends[k]
        send_frames(work, "slow%d" % part, os.path.join(work, "part"))
    end = time.monotonic() + 30
    while reader.data.count(b"event: packet\n") < n and time.monotonic() < end:
        time.sleep(0.05)
    got = reader.data.count(b"event: packet\n")
    if got != n:
        fail("the reader got %d packets of %d; dropped: %s" % (got, n, metric(port, "orb5mon_web_clients_dropped_total")))
    got = len(reader.packets())
    if got != n:
        fail("the reader got %d packets, %d sent" % (got, n))
    wait_for(10, lambda: metric(port, "orb5mon_web_clients_dropped_total") == 1, "the stuck client dropped")
    wait_for(20, lambda: metric(port, "orb5mon_web_clients") == 1, "the stuck client's place freed")
    stuck.close()
    reader.close()


def main():
    cmd, port = sys.argv[1], int(sys.argv[2])
    if cmd == "get":
        status, _, body = get(port, sys.argv[3])
        sys.stdout.write("%d\n" % status)
        sys.stdout.buffer.write(body)
    elif cmd == "metrics":
        print("\n".join(metrics(port)))
    elif cmd == "bad":
        cmd_bad(port)
    elif cmd == "clients":
        cmd_clients(port, sys.argv[3], sys.argv[4])
    elif cmd == "slow":
        cmd_slow(port, sys.argv[3], sys.argv[4], int(sys.argv[5]))
    else:
        fail("unknown command " + cmd)


if __name__ == "__main__":
    main()
