#!/usr/bin/env python3
"""Archive files of a network's stations, for the hub's tests.

  hub_archive.py union DIR...    the records of every archive file under the DIRs, each
                                 packet once, in time order (ties in the order found),
                                 to standard output
  hub_archive.py count FILE...   the number of records in the files
  hub_archive.py records FILE... the records of the files, concatenated
"""
import sys


def records(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        if at + 2 > len(data):
            raise SystemExit(f"{path}: a record cut at byte {at}")
        n = data[at] | data[at + 1] << 8
        rec = data[at:at + 2 + n]
        if len(rec) != 2 + n:
            raise SystemExit(f"{path}: a record cut at byte {at}")
        yield rec
        at += 2 + n


def files(dirs):
    import os
    out = []
    for d in dirs:
        for name in sorted(os.listdir(d)):
            out.append(os.path.join(d, name))
    return out


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "union":
        seen, got = set(), []
        for f in files(args):
            for rec in records(f):
                if rec not in seen:
                    seen.add(rec)
                    got.append(rec)
        got.sort(key=lambda r: int.from_bytes(r[2:6], "little"))
        sys.stdout.buffer.write(b"".join(got))
    elif cmd == "count":
        print(sum(1 for f in args for _ in records(f)))
    elif cmd == "records":
        sys.stdout.buffer.write(b"".join(r for f in args for r in records(f)))
    else:
        raise SystemExit(__doc__)


main()
