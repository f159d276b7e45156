#!/usr/bin/python3
"""Drives headless chromium over its DevTools pipe, for the web view's tests and pictures.

A page that holds an event stream open never lets chromium's --dump-dom or --screenshot
time run out, and a page captured when it has loaded has not drawn what its script
fetches after. This helper keeps one browser open and answers commands, one a line on
standard input, each with one line on standard output ("ok", or "fail: why"):

  open URL              load URL (the browser's cache off) and wait for its load event
  wait SECONDS JS       until the JavaScript expression JS is true (polled), or fail
                        with its value then
  eval JS               the value of JS, as JSON
  dom FILE              write the document as it is now (outerHTML) to FILE
  size WIDTH HEIGHT     the window's size in CSS pixels
  shot FILE             a PNG of the whole page, its full height, at the window's width
  refuse PATTERN N      the next N requests whose URL holds PATTERN fail as refused
  quit                  close the browser and end

Only loopback addresses are reached: every other name is mapped to nothing.
"""
import base64
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FLAGS = [
    "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-default-apps",
    "--no-default-browser-check", "--disable-domain-reliability",
    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1", "--remote-debugging-pipe",
]
ANSWER_S = 60  # the longest a single DevTools command may take on a loaded machine


class Browser:
    def __init__(self, log):
        self.profile = tempfile.mkdtemp(prefix="orb-browser-")
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # The browser reads commands on its fd 3 and writes answers on its fd 4; the ends
        # are moved above 100 first so that neither is in the way of the other.
        high = [os.dup2(fd, 100 + i) for i, fd in enumerate((to_r, from_w))]
        for fd in (to_r, from_w):
            os.close(fd)

        def child():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        flags = FLAGS + ["--user-data-dir=" + self.profile]
        if os.getuid() == 0:
            flags.append("--no-sandbox")  # the browser's sandbox cannot run as root
        self.proc = subprocess.Popen(["chromium"] + flags + ["about:blank"], stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log, pass_fds=(3, 4), preexec_fn=child)
        for fd in high:
            os.close(fd)
        self.out, self.inp = to_w, from_r
        self.buf = b""
        self.next_id = 0
        self.refusals = []  # [pattern, count left]
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Network.enable", session=True)
        self.call("Network.setCacheDisabled", {"cacheDisabled": True}, session=True)

    def send(self, method, params=None, session=False):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self.out, json.dumps(msg).encode() + b"\0")
        return self.next_id

    def message(self, deadline):
        """The next message from the browser, or None at the deadline."""
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                return None
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser ended")
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        msg = json.loads(raw)
        if msg.get("method") == "Fetch.requestPaused":
            self.paused(msg["params"])
        elif "method" in msg:
            self.events.append(msg)
            del self.events[:-200]
        return msg

    def paused(self, p):
        for r in self.refusals:
            if r[0] in p["request"]["url"] and r[1] > 0:
                r[1] -= 1
                self.send("Fetch.failRequest", {"requestId": p["requestId"], "errorReason": "ConnectionRefused"},
                          session=True)
                return
        self.send("Fetch.continueRequest", {"requestId": p["requestId"]}, session=True)

    def call(self, method, params=None, session=False, seconds=ANSWER_S):
        n = self.send(method, params, session)
        deadline = time.monotonic() + seconds
        while True:
            msg = self.message(deadline)
            if msg is None:
                raise RuntimeError(method + ": no answer")
            if msg.get("id") == n:
                if "error" in msg:
                    raise RuntimeError(method + ": " + msg["error"].get("message", "?"))
                return msg.get("result", {})

    def eval(self, js):
        r = self.call("Runtime.evaluate", {"expression": js, "returnByValue": True}, session=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script: " + r["exceptionDetails"].get("text", "?") + " " +
                               str(r["exceptionDetails"].get("exception", {}).get("description", "")))
        return r["result"].get("value")

    def open(self, url, seconds=ANSWER_S):
        self.events.clear()
        self.call("Page.navigate", {"url": url}, session=True)
        deadline = time.monotonic() + seconds
        while not any(e.get("method") == "Page.loadEventFired" for e in self.events):
            if self.message(deadline) is None:
                raise RuntimeError("the page did not load")

    def wait(self, seconds, js):
        deadline = time.monotonic() + seconds
        while True:
            value = self.eval(js)
            if value:
                return
            if time.monotonic() >= deadline:
                raise RuntimeError("still " + json.dumps(self.eval("String(" + js + ")")))
            self.message(time.monotonic() + 0.1)  # the events that came meanwhile

    def size(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session=True)
        self.call("Emulation.setScrollbarsHidden", {"hidden": True}, session=True)

    def shot(self, path):
        metrics = self.call("Page.getLayoutMetrics", session=True)
        content = metrics.get("cssContentSize") or metrics["contentSize"]
        clip = {"x": 0, "y": 0, "width": content["width"], "height": content["height"], "scale": 1}
        r = self.call("Page.captureScreenshot", {"format": "png", "clip": clip, "captureBeyondViewport": True},
                      session=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(r["data"]))

    def refuse(self, pattern, count):
        self.refusals.append([pattern, count])
        patterns = [{"urlPattern": "*" + r[0] + "*"} for r in self.refusals]
        self.call("Fetch.enable", {"patterns": patterns}, session=True)

    def close(self):
        try:
            self.call("Browser.close", seconds=10)
        except (RuntimeError, OSError):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def run(b, line):
    word, _, rest = line.partition(" ")
    if word == "open":
        b.open(rest)
    elif word == "wait":
        seconds, _, js = rest.partition(" ")
        b.wait(float(seconds), js)
    elif word == "eval":
        return json.dumps(b.eval(rest))
    elif word == "dom":
        with open(rest, "w") as f:
            f.write(b.eval("document.documentElement.outerHTML"))
    elif word == "size":
        w, h = rest.split()
        b.size(int(w), int(h))
    elif word == "shot":
        b.shot(rest)
    elif word == "refuse":
        pattern, n = rest.rsplit(" ", 1)
        b.refuse(pattern, int(n))
    else:
        raise RuntimeError("unknown command " + word)
    return "ok"


def main():
    # Ended by a signal, the browser is closed too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    log = open(sys.argv[1], "w") if len(sys.argv) > 1 else subprocess.DEVNULL
    b = Browser(log)
    restarts = 0
    pending = b""
    try:
        while True:
            # The browser's messages are taken while no command comes, so that a request
            # paused for "refuse" goes on at once.
            ready = select.select([0, b.inp], [], [])[0]
            if b.inp in ready:
                while b.message(time.monotonic()) is not None:
                    pass
            if 0 not in ready:
                continue
            chunk = os.read(0, 65536)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode().strip()
                if line == "quit":
                    return
                if not line:
                    continue
                try:
                    answer = run(b, line)
                except (RuntimeError, OSError, ValueError) as e:
                    answer = "fail: " + str(e).replace("\n", " ")
                    # A browser that ended by itself (seen once on a loaded machine, with
                    # nothing in its log) is started again, once, and the command tried
                    # on the new one; a page that ends it again fails.
                    if b.proc.poll() is not None and restarts < 1:
                        restarts += 1
                        print("web_browser: the browser ended (status %s); started again"
                              % b.proc.returncode, file=log if log != subprocess.DEVNULL else sys.stderr,
                              flush=True)
                        b.close()
                        b = Browser(log)
                        try:
                            answer = run(b, line)
                        except (RuntimeError, OSError, ValueError) as e2:
                            answer = "fail: " + str(e2).replace("\n", " ")
                print(answer, flush=True)
    finally:
        b.close()


if __name__ == "__main__":
    main()
