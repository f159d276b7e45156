#!/usr/bin/env bash
# The dashboard in a real browser (chromium headless): the page of a monitor fed through
# a pseudo-terminal holds the values page 0 shows, also without JavaScript; a packet
# that comes after the page loaded changes it without a reload; every chart draws its
# line.
. "$(dirname "$0")/web_lib.sh"

metric() { curl -s "http://127.0.0.1:$HPORT/metrics" | sed -n "s/^$1 //p"; }

HPORT=$(free_port) || fail "no free port"
printf 'callsign = N0CALL\nhttp = %s\n' "$HPORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
start_peer pty
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
E2E_LOGS+=("$WORK/stderr")

T1=1797800700
# All 20 channels (the battery voltage below its limit, the transmitter above), then
# the three status words; a second packet with other values.
"$kissframe" $T1 0x2000 1000 2050 1500 826 1 369 1 271 1 0 2000 1950 1900 3000 2000 1000 1200 2100 2300 2500 \
    0x2040 0x0A55 0x0123 0x0FF0 > "$WORK/f1"
"$kissframe" $((T1 + 7)) 0x2000 2800 2100 2200 800 3 350 2 260 4 1 2010 1960 1910 2400 2010 1010 1210 2110 2310 2510 \
    0x2040 0x05AA 0x0321 0x000F > "$WORK/f2"
# The monitor is up once the page is served.
serving() { curl -sf -o /dev/null "http://127.0.0.1:$HPORT/api/stats"; }
wait_for 20 serving || fail "the web view does not answer"
port_ready
send f1 "$WORK/f1"
wait_for 10 screen_has "Dec 20 21:05:00" || fail "frame 1 not shown"

# page_matches SCREEN HTML: every slot of page 0 on the screen (rows 2-24, three slots of 26
# columns: the name in 16, the value in 10) is a row of HTML's page 0 with the same name
# and value, and HTML has no other; a value in the screen's limit colour (red on bright
# white) is marked low or high, and no other. Prints "chartN drawn|empty" for each chart.
page_matches() {
    python3 - "$1" "$2" <<'EOF'
import re, sys
from html.parser import HTMLParser

def cells(line):
    """The characters of a captured row with the colours (fg, bg) each is drawn in."""
    out, fg, bg = [], None, None
    for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
        if m.group(2) is not None:
            out.append((m.group(2), fg, bg))
            continue
        for code in (m.group(1) or "0").split(";"):
            n = int(code or 0)
            if n == 0:
                fg = bg = None
            elif 30 <= n <= 37 or 90 <= n <= 97:
                fg = n
            elif 40 <= n <= 47 or 100 <= n <= 107:
                bg = n
    return out + [(" ", None, None)] * (80 - len(out))

rows = open(sys.argv[1]).read().split("\n")
screen, screen_marked = {}, set()
for p in range(69):
    line = cells(rows[p // 3 + 1])
    col = (p % 3) * 26
    name = "".join(c for c, _, _ in line[col:col + 16]).rstrip()
    field = line[col + 16:col + 26]
    value = "".join(c for c, _, _ in field).strip()
    if name:
        screen[p] = (name, value)
        if any(c != " " and (fg, bg) == (31, 107) for c, fg, bg in field):
            screen_marked.add(p)

class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.slots, self.marks, self.row, self.cell, self.canvases = {}, {}, None, None, {}
        self.chart = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and a.get("id", "").startswith("s"):
            self.row = int(a["id"][1:])
            self.slots[self.row] = []
            self.marks[self.row] = a.get("class", "")
        elif tag == "td" and self.row is not None:
            self.slots[self.row].append("")
            self.cell = True
        elif tag == "div" and a.get("id", "").startswith("chart"):
            self.chart = a["id"]
        elif tag == "canvas" and self.chart:
            self.canvases.setdefault(self.chart, []).append((int(a.get("width", 0)), int(a.get("height", 0))))
    def handle_endtag(self, tag):
        if tag == "tr":
            self.row = None
        elif tag == "td":
            self.cell = None
    def handle_data(self, data):
        if self.row is not None and self.cell:
            self.slots[self.row][-1] += data

page = Page()
page.feed(open(sys.argv[2]).read())
html = {p: (c[0][:16], c[1]) for p, c in page.slots.items() if p < 69}
if html != screen:
    sys.exit("page 0 differs:\n screen %s\n html   %s" % (screen, html))
marked = {p for p, m in page.marks.items() if m in ("low", "high") and p < 69}
if marked != screen_marked or not marked:
    sys.exit("marked: screen %s, html %s" % (sorted(screen_marked), sorted(marked)))
for chart, sizes in sorted(page.canvases.items()):
    print(chart, "drawn" if any(w > 0 and h > 0 for w, h in sizes) else "empty")
EOF
}

# Without JavaScript: the page as served is the table of page 0, and it reloads itself.
curl -s "http://127.0.0.1:$HPORT/" > "$WORK/served.html"
grep -qF '<noscript><meta http-equiv="refresh" content="5"></noscript>' "$WORK/served.html" ||
    fail "the page does not reload itself without JavaScript"
tm capture-pane -p -e -t orb > "$WORK/screen-f1"
marks=$(page_matches "$WORK/screen-f1" "$WORK/served.html") || fail "served page: $marks"

# In the browser: loaded, every chart drawn, connected to /events, then the second packet.
browser_start
browser open "http://127.0.0.1:$HPORT/" || fail "open: $ANSWER"
browser wait 30 "$ALL_CHARTS_DRAWN" || fail "charts: $ANSWER: $(browser eval "$CHART_MARKS"; echo "$ANSWER")"
connected() { [ "$(metric orb5mon_web_clients)" = 1 ]; }
wait_for 30 connected || fail "the page did not connect to /events"
browser eval 'window.orbLoaded = 1' || fail "eval: $ANSWER"
send f2 "$WORK/f2"
wait_for 10 screen_has "Dec 20 21:05:07" || fail "frame 2 not shown"
tm capture-pane -p -e -t orb > "$WORK/screen-f2"
browser wait 10 'document.getElementById("packets").textContent === "2"' || fail "packets: $ANSWER"
browser dom "$WORK/dom.html" || fail "dom: $ANSWER"
grep -q '<tr id="s0"' "$WORK/dom.html" || fail "no page in the DOM: $(head -c 300 "$WORK/dom.html")"
# The page took the packet without being loaded again.
browser eval 'window.orbLoaded' || fail "eval: $ANSWER"
[ "$ANSWER" = 1 ] || fail "the page was loaded again: $ANSWER"
tm send-keys -t orb q
ended_normally

# The DOM shows the second packet as the screen does.
marks=$(page_matches "$WORK/screen-f2" "$WORK/dom.html") || fail "DOM: $marks"
grep -q '<b id="packets">2</b>' "$WORK/dom.html" || fail "packets in the DOM: $(grep -o '<b id="packets">[^<]*' "$WORK/dom.html")"
grep -q '<b id="last">2026-12-20 21:05:07 UTC</b>' "$WORK/dom.html" || fail "last packet in the DOM"
# A chart for each of the 20 analog channels, drawn.
[ "$(grep -c ' drawn$' <<< "$marks")" = 20 ] || fail "charts: $marks"
echo "PASS"
