#!/usr/bin/env python3
"""Checks an strace -f log of orb5mon against the sandbox of its systemd unit: what the
monitor did in the run is what the unit lets it do. Prints one line per breach and ends
with status 1 if there is any.

  sandbox_check.py TRACE UNIT FILTERS WRITABLE...

TRACE   strace -f -qq output (pid first on each line); only what follows the execve of
        orb5mon counts (the shell before it is not the service)
UNIT    the unit file: SystemCallFilter=, RestrictAddressFamilies=, DeviceAllow=
FILTERS the output of systemd-analyze syscall-filter (the groups and their calls)
WRITABLE the folders the service may write in, its working directory first (relative
        paths are taken from it), then the lock folder and /tmp; /dev is for the devices
        of DeviceAllow"""
import os
import re
import sys

# The devices DevicePolicy=closed always lets through, and the device groups of
# DeviceAllow by the names their nodes have.
CLOSED_POLICY = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}
GROUP_NODES = {
    "char-ttyS": r"/dev/ttyS\d+",
    "char-ttyUSB": r"/dev/ttyUSB\d+",
    "char-ttyACM": r"/dev/ttyACM\d+",
    "char-ttyAMA": r"/dev/ttyAMA\d+",
    "char-rfcomm": r"/dev/rfcomm\d+",
    "char-pts": r"/dev/pts/\d+",
}
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
# Calls that change names or modes in the file system: every path they are given.
NAME_CHANGES = {"mkdir", "mkdirat", "unlink", "unlinkat", "rename", "renameat", "renameat2",
                "link", "linkat", "symlink", "symlinkat", "rmdir", "chmod", "fchmodat",
                "truncate"}


def filter_groups(text):
    groups, current = {}, None
    for line in text.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), set())
        elif current is not None and line.startswith("    ") and not line.strip().startswith("#"):
            current.add(line.strip())
    return groups


def expand(name, groups):
    if not name.startswith("@"):
        return {name}
    calls = set()
    for member in groups[name]:
        calls |= expand(member, groups)
    return calls


def unit_values(unit, key):
    values = []
    for line in unit.splitlines():
        if line.startswith(key + "="):
            values.append(line[len(key) + 1:].strip())
    return values


def allowed_calls(unit, groups):
    # systemd always lets @default through; an allow list, then deny lists (~).
    allowed = expand("@default", groups)
    for value in unit_values(unit, "SystemCallFilter"):
        deny = value.startswith("~")
        names = set()
        for item in value.lstrip("~").split():
            names |= expand(item, groups)
        allowed = allowed - names if deny else allowed | names
    return allowed


def strings(args):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', args)


def main():
    trace_path, unit_path, filters_path = sys.argv[1:4]
    cwd = sys.argv[4]
    writable = [w.rstrip("/") + "/" for w in sys.argv[4:]]
    inside = lambda path: any(os.path.normpath(os.path.join(cwd, path)).startswith(w) for w in writable)
    unit = open(unit_path).read()
    groups = filter_groups(open(filters_path).read())
    allowed = allowed_calls(unit, groups)
    families = set(" ".join(unit_values(unit, "RestrictAddressFamilies")).split())
    devices = [GROUP_NODES[v.split()[0]] for v in unit_values(unit, "DeviceAllow")]

    breaches, seen, started, pid_self = [], set(), False, set()
    # A call that another thread interrupts is shown as "call(args <unfinished ...>",
    # later "<... call resumed>rest) = result": its arguments are on the first line.
    call_line = re.compile(r"^(\d+) +(<\.\.\. )?([a-z0-9_]+)(?:\(| resumed>)(.*)$")
    for line in open(trace_path, errors="replace"):
        m = call_line.match(line)
        if not m:
            continue
        pid, resumed, call, rest = m.groups()
        if not started:
            if call == "execve" and "orb5mon" in rest and rest.rstrip().endswith("= 0"):
                started = True
            continue
        pid_self.add(pid)
        if resumed:
            continue
        if call not in seen:
            seen.add(call)
            if call not in allowed:
                breaches.append(f"SystemCallFilter: {call} is not allowed: {line.strip()}")
        failed = re.search(r"= -1 ", rest) is not None
        if call in ("socket", "socketpair"):
            family = rest.split(",")[0].strip()
            if family not in families:
                breaches.append(f"RestrictAddressFamilies: {family}: {line.strip()}")
        if call in ("mmap", "mprotect", "pkey_mprotect") and "PROT_WRITE" in rest and "PROT_EXEC" in rest:
            breaches.append(f"MemoryDenyWriteExecute: {line.strip()}")
        if call in ("clone", "clone3", "unshare", "setns") and "CLONE_NEW" in rest:
            breaches.append(f"RestrictNamespaces: {line.strip()}")
        if call == "personality" and not rest.startswith("0xffffffff"):
            breaches.append(f"LockPersonality: {line.strip()}")
        names = strings(rest)
        if call in ("open", "openat") and names and not failed:
            path = names[0]
            if path.startswith("/dev/") and path not in CLOSED_POLICY and \
                    not any(re.fullmatch(d, path) for d in devices):
                breaches.append(f"DeviceAllow: {path}: {line.strip()}")
            if path.startswith("/proc/") and not re.match(r"/proc/(self|thread-self|\d+)(/|$)", path):
                breaches.append(f"ProcSubset=pid: {path}: {line.strip()}")
            # A port on a pseudo-terminal looks for a process whose controlling terminal
            # it is, reading /proc/PID/stat of each process that /proc lists. In the unit
            # /proc lists only the processes it may see; the trace, made outside it,
            # shows the others' too. A read of their stat is the same look-up.
            stat_read = re.fullmatch(r"/proc/\d+/stat", path) and not any(f in rest for f in WRITE_FLAGS)
            if re.match(r"/proc/\d+", path) and path.split("/")[2] not in pid_self and not stat_read:
                breaches.append(f"ProtectProc=invisible: {path}: {line.strip()}")
            if path.startswith(("/home/", "/root/", "/run/user/")):
                breaches.append(f"ProtectHome: {path}: {line.strip()}")
            if any(f in rest for f in WRITE_FLAGS) and not path.startswith(("/dev/", "/proc/self/", "/proc/thread-self/")) \
                    and not inside(path):
                breaches.append(f"ProtectSystem=strict: writes {path}: {line.strip()}")
        if call in NAME_CHANGES and not failed:
            for path in names:
                if not inside(path):
                    breaches.append(f"ProtectSystem=strict: {call} {path}: {line.strip()}")
    if not started:
        breaches.append("no execve of orb5mon in the trace")
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
