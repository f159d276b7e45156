#!/usr/bin/env python3
"""Checks a captured orb5mon screen against its configuration file: row 25 is the status
line of a run without options, and every channel configured on page 0 shows its name at
its slot (row slot/3 + 2, column (slot%3)*26 + 1; 16 characters for an analog channel,
12 for a status word), one slot per sample.

With COLOURED (a capture with escape sequences), row 25 must also be in the reverse
colours: text bkcolor 0 on background namecolor (checked for namecolor 0-7).

usage: monitor_page_check.py CFG SCREEN [COLOURED]   (exit 0 when all is as expected)"""
import re
import sys

namecolor = 1
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def configured(cfg_path):
    global namecolor
    satnum, slot, names = 3, 0, []
    with open(cfg_path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    for line in lines:
        if not line:
            continue
        kind = line[0].lower()
        if kind in "p+":
            m = re.match(r".\s*([+-]?\d+)", line)
            if m:
                slot = int(m.group(1)) if kind == "p" else slot + int(m.group(1))
        elif kind == "o":
            m = re.match(r"o\s*satnum\s*=\s*([+-]?\d+)", line.lower())
            if m:
                satnum = int(m.group(1))
            m = re.match(r"o\s*namecolor\s*=\s*([+-]?\d+)", line.lower())
            if m:
                namecolor = int(m.group(1))
        elif kind == "a":
            fields = line.split(",")
            count = fields[3] if "(" in fields[2] else fields[5]
            n = int(count)
            names += [(slot + j, fields[1].lstrip()[:16]) for j in range(n)]
            slot += n
        elif kind == "d":
            names.append((slot, line.split(",")[1].lstrip().rstrip("\r\n")[:12]))
            slot += 1
    return satnum, names


def main():
    satnum, names = configured(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
        rows = f.read().split("\n")
    rows += [""] * (25 - len(rows))
    rows = [r.ljust(80) for r in rows]
    bad = 0
    prefix = "HERON" if satnum >= 10 else "Quill"
    status = f"orb5mon  | 19200 baud | com1 | {prefix}-{satnum:2d} | PCE  | ARCHIVE OFF | "
    if rows[24].rstrip() != status.rstrip():
        print(f"row 25 is {rows[24].rstrip()!r}, wanted {status.rstrip()!r}")
        bad += 1
    if len(sys.argv) > 3 and 0 <= namecolor <= 7:
        with open(sys.argv[3], encoding="utf-8", errors="replace") as f:
            coloured = (f.read().split("\n") + [""] * 25)[24].rstrip()
        wanted = f"\x1b[30m\x1b[{40 + PC_TO_ANSI[namecolor]}m" + status.rstrip()
        if coloured != wanted:
            print(f"row 25 with colours is {coloured!r}, wanted {wanted!r}")
            bad += 1
    shown = 0
    for slot, name in names:
        if slot >= 69:
            continue
        row, col = slot // 3 + 2, (slot % 3) * 26 + 1
        text = rows[row - 1][col - 1:col - 1 + len(name)]
        if text != name:
            print(f"slot {slot}: {text!r} at row {row} column {col}, wanted {name!r}")
            bad += 1
        shown += 1
    if shown == 0:
        print("no channel on page 0")
        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
