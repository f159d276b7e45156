#!/usr/bin/env python3
"""Holds one thread of a process stopped while the others run on, for the end-to-end
tests: seizes thread TID with ptrace and interrupts it (no signal reaches the process,
so no other thread stops), writes READY once it is held, and lets it go when RELEASE
appears or after TIMEOUT seconds. Needs the right to trace it (root, or the same user
with ptrace allowed)."""
import ctypes
import os
import sys
import time

PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000


def main():
    tid, ready, release, timeout = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    if libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
        sys.exit("thread_hold: cannot trace %d: %s" % (tid, os.strerror(ctypes.get_errno())))
    libc.ptrace(PTRACE_INTERRUPT, tid, None, None)
    os.waitpid(tid, WALL)
    with open(ready, "w") as f:
        f.write("held\n")
    end = time.monotonic() + timeout
    while not os.path.exists(release) and time.monotonic() < end:
        time.sleep(0.05)
    libc.ptrace(PTRACE_DETACH, tid, None, None)


if __name__ == "__main__":
    main()
