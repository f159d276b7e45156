#!/bin/bash
# By hand, as root, on a machine without the package: installs the package of make deb
# with dpkg -i, checks that its pages and documentation are found, runs its programs
# (orb5mon headless on the installed examples), then removes it with dpkg -r and purges
# it with dpkg -P, checking after each step that every path the package listed is gone
# (the conffile stays after -r, goes with -P).
# Changes the system: not part of make test.
#   bash packaging/deb_check.sh [PACKAGE.deb]
set -u
cd "$(dirname "$0")/.." || exit 1
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root: the check installs and removes the package"
if dpkg-query -W -f='${Status}' orbtools 2>/dev/null | grep -q installed; then
    fail "orbtools is installed already; remove it first (the check would remove it)"
fi
deb=${1:-}
if [ -z "$deb" ]; then
    make --no-print-directory deb >/dev/null || fail "make deb"
    debs=(build/release/deb/orbtools_*.deb)
    deb=${debs[0]}
fi
[ -f "$deb" ] || fail "no package $deb"
WORK=$(mktemp -d)
INSTALLED=""
# A check that fails half-way still leaves the machine without the package.
cleanup() {
    [ -n "$INSTALLED" ] && dpkg -P orbtools >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends

dpkg -i "$deb" >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "dpkg -i"; }
INSTALLED=yes
echo "ok: dpkg -i"
dpkg -L orbtools | sort > "$WORK/listed"
files=$(while read -r p; do [ -f "$p" ] && echo "$p"; done < "$WORK/listed")
echo "files installed:"
echo "  ${files//$'\n'/$'\n'  }"
dpkg-query -W -f='${Conffiles}\n' orbtools | grep -q '^ /etc/default/orb5mon ' \
    || fail "/etc/default/orb5mon is no conffile"
echo "ok: /etc/default/orb5mon is a conffile"
[ ! -e /etc/systemd/system/multi-user.target.wants/orb5mon.service ] || fail "the unit was enabled"
echo "ok: orb5mon.service installed, not enabled"
man -w orb5mon 2>/dev/null | grep -qx /usr/share/man/man1/orb5mon.1.gz ||
    fail "man -w orb5mon: $(man -w orb5mon 2>&1)"
echo "ok: man orb5mon finds the compressed page"
{ [ -f /usr/share/doc/orbtools/copyright ] && [ -f /usr/share/doc/orbtools/changelog.Debian.gz ]; } ||
    fail "no copyright or changelog.Debian.gz in /usr/share/doc/orbtools"
echo "ok: /usr/share/doc/orbtools holds the copyright and changelog.Debian.gz"
if command -v systemd-analyze >/dev/null; then
    said=$(systemd-analyze verify --man=no --generators=no /usr/lib/systemd/system/orb5mon.service 2>&1) ||
        fail "systemd-analyze verify: $said"
    [ -z "$said" ] || fail "systemd-analyze verify: $said"
    echo "ok: systemd-analyze verify of the installed unit"
fi

# The installed programs. orb5mon headless: no controlling terminal, input /dev/null,
# the example configuration; /mf draws the first page and ends through the quit path.
# Speed 0 (raw playback of an empty file) stands in for a port, which this machine may
# not have.
cd "$WORK" || exit 1
for p in orbconv rawgrab orbsim orbexport orb5mon; do
    v=$(/usr/bin/$p --version) || fail "$p --version"
    echo "ok: $v"
done
/usr/bin/orbsim --help | grep -q -- '--pty' || fail "orbsim --help"
echo "ok: orbsim --help"
# orb5mon headless on an orbsim pseudo-terminal: frames are received and archived.
mkdir -p "$WORK/data"
/usr/bin/orbsim --pty --link "$WORK/tnc" --baud 9600 --duration 0 --seed 4 >"$WORK/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -L "$WORK/tnc" ] && break; sleep 0.1; done
SATCFG=/usr/share/orbtools/examples SATDATA="$WORK/data" COM1="$WORK/tnc" ORB_LOCK_DIR="$WORK" \
    setsid /usr/bin/orb5mon /a /b9600 </dev/null >"$WORK/mon.out" 2>&1 &
mon=$!
for _ in $(seq 100); do
    [ -n "$(ls "$WORK/data")" ] && [ "$(stat -c %s "$WORK"/data/* | head -1)" -ge 112 ] && break
    sleep 0.1
done
kill -TERM "$mon"; wait "$mon"; mstatus=$?
kill -TERM "$sim"; wait "$sim"
[ "$mstatus" = 0 ] || { cat "$WORK/mon.out"; fail "orb5mon on orbsim: status $mstatus"; }
[ "$(stat -c %s "$WORK"/data/* 2>/dev/null | head -1)" -ge 112 ] 2>/dev/null ||
    fail "orb5mon on orbsim archived nothing"
echo "ok: orb5mon /a headless on an orbsim pseudo-terminal: $(stat -c %s "$WORK"/data/* | head -1) archive bytes, status 0 on SIGTERM"
SATCFG=/usr/share/orbtools/examples COM1=/dev/nonexistent-tty COMIN=/dev/null \
    ORB_LOCK_DIR="$WORK" timeout 20 setsid -w /usr/bin/orb5mon /mf /b0 </dev/null >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" = 0 ] || { cat "$WORK/out" "$WORK/err"; fail "orb5mon /mf: status $status"; }
grep -q 'corvid \[options\]' "$WORK/out" || { cat "$WORK/out"; fail "orb5mon /mf: no usage text"; }
echo "ok: orb5mon /mf /b0 headless on the installed examples, status 0"
cd / || exit 1

# gone LIST: fails for any listed file, or any directory that no other package owns,
# still there.
gone() {
    local p
    while read -r p; do
        if [ -f "$p" ] || [ -L "$p" ]; then
            { [ "$p" = /etc/default/orb5mon ] || [ "$p" = /etc/default/orbhub ]; } && [ "$2" = remove ] && continue
            fail "$p left after dpkg $2"
        fi
        if [ -d "$p" ] && ! dpkg -S "$p" >/dev/null 2>&1 && [ -z "$(ls -A "$p")" ]; then
            fail "empty directory $p left after dpkg $2"
        fi
        case $p in /usr/share/orbtools*) [ -e "$p" ] && fail "$p left after dpkg $2" ;; esac
    done < "$1"
    return 0
}
dpkg -r orbtools >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "dpkg -r"; }
gone "$WORK/listed" remove
[ -f /etc/default/orb5mon ] || fail "dpkg -r removed the conffile"
echo "ok: dpkg -r: every file gone but the conffile /etc/default/orb5mon"
dpkg -P orbtools >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "dpkg -P"; }
INSTALLED=""
gone "$WORK/listed" purge
[ ! -e /etc/default/orb5mon ] || fail "dpkg -P left /etc/default/orb5mon"
dpkg-query -W orbtools >/dev/null 2>&1 && fail "dpkg still knows orbtools"
echo "ok: dpkg -P: nothing of the package left"
echo "PASS"
