#!/usr/bin/env python3
"""A loopback HTTP server standing in for an element catalogue in the end-to-end tests:
listens on 127.0.0.1:PORT; each GET is answered by the next line of DIR/answers ("200
FILE" serves FILE with an ETag and a Last-Modified of its own, "304", "404", ...; 404
when none is left) and recorded as a JSON line in DIR/requests: the answer, the path and
the If-None-Match and If-Modified-Since headers as sent. Ends when DIR/stop-server
appears or after 120 seconds."""
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

d, port = sys.argv[1], int(sys.argv[2])
LAST_MODIFIED = "Sat, 02 Jan 2027 12:00:00 GMT"


def next_answer():
    path = os.path.join(d, "answers")
    try:
        lines = open(path).read().splitlines()
    except OSError:
        return ["404"]
    if not lines:
        return ["404"]
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(lines[1:]))
    os.rename(path + ".tmp", path)
    return lines[0].split()


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        answer = next_answer()
        code = int(answer[0])
        rec = {"answer": code, "path": self.path,
               "if_none_match": self.headers.get("If-None-Match"),
               "if_modified_since": self.headers.get("If-Modified-Since")}
        with open(os.path.join(d, "requests"), "a") as f:
            f.write(json.dumps(rec) + "\n")
        body = open(answer[1], "rb").read() if len(answer) > 1 else b""
        self.send_response(code)
        if code == 200:
            self.send_header("ETag", '"' + hashlib.sha1(body).hexdigest()[:16] + '"')
            self.send_header("Last-Modified", LAST_MODIFIED)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code != 304:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", port), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
end = time.time() + 120
while time.time() < end and not os.path.exists(os.path.join(d, "stop-server")):
    time.sleep(0.05)
server.shutdown()
