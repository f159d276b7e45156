#!/usr/bin/python3
"""Writes a two-line set of a made-up satellite (NORAD 99505, about 400 km up, circular)
whose epoch is TIME (seconds since 1970), for tests whose pass must begin seconds from now.
Usage: pass_elements.py TIME > FILE"""
import sys
import time


def checksum(line):
    return sum(int(c) if c.isdigit() else 1 if c == "-" else 0 for c in line[:68]) % 10


def main():
    t = float(sys.argv[1])
    tm = time.gmtime(int(t))
    day = tm.tm_yday + (t - int(t) + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0
    epoch = "%02d%012.8f" % (tm.tm_year % 100, day)
    l1 = "1 99505U 27001A   %s  .00000000  00000-0  00000-0 0  999" % epoch
    l2 = "2 99505  51.6000  10.0000 0001000   0.0000   0.0000 15.50000000    1"
    print("QUILL-5")
    for line in (l1, l2):
        line = line.ljust(68)
        print(line + str(checksum(line)))


main()
