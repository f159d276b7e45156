#!/usr/bin/env python3
"""A loopback HTTP server standing in for a SiDS telemetry server or an alert receiver in
the end-to-end tests: listens on 127.0.0.1:PORT; each POST is answered with the next
status of DIR/answers (one per line, used up in order; 200 when none is left) and
recorded as a JSON line in DIR/posts: the status given, the path, the content type, the
body as text and, for a form, its fields in order. Ends when DIR/stop-server appears or
after 120 seconds (SECONDS, a third argument, when given)."""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

d, port = sys.argv[1], int(sys.argv[2])


def next_answer():
    path = os.path.join(d, "answers")
    try:
        lines = open(path).read().split()
    except OSError:
        return 200
    if not lines:
        return 200
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(lines[1:]))
    os.rename(path + ".tmp", path)
    return int(lines[0])


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        code = next_answer()
        ctype = self.headers.get("Content-Type")
        rec = {"status": code, "path": self.path, "type": ctype, "body": body}
        if ctype == "application/x-www-form-urlencoded":
            rec["fields"] = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)
        with open(os.path.join(d, "posts"), "a") as f:
            f.write(json.dumps(rec) + "\n")
        self.send_response(code)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
deadline = time.monotonic() + (float(sys.argv[3]) if len(sys.argv) > 3 else 120)
while time.monotonic() < deadline and not os.path.exists(os.path.join(d, "stop-server")):
    time.sleep(0.05)
server.shutdown()
