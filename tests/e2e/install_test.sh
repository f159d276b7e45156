#!/bin/bash
# The install rules: cmake --install into a fresh DESTDIR puts exactly the programs,
# every manual page of man/, the READMEs, every other file of examples/, the systemd
# unit and the /etc/default file there, each with its content; the unit and the
# default file name the paths of the prefix.
set -u
. "$(dirname "$0")/lib.sh"
need "$ORB_BIN/monitor/orb5mon" "$ORB_BIN/converter/orbconv" "$ORB_BIN/capture/rawgrab" \
    "$ORB_BIN/simulator/orbsim" "$ORB_BIN/exporter/orbexport" "$ORB_BIN/hub/orbhub" \
    "$ORB_BIN/orbpass/orbpass"

# install_to PREFIX NAME: installs into the fresh DESTDIR $WORK/NAME and echoes it.
install_to() {
    local dest="$WORK/$2"
    mkdir "$dest" || fail "mkdir $dest"
    DESTDIR="$dest" timeout 60 cmake --install "$ORB_BIN" --prefix "$1" >"$WORK/log" 2>&1 \
        || { cat "$WORK/log" >&2; fail "cmake --install --prefix $1"; }
    echo "$dest"
}

# expected_files PREFIX (without its leading /): the list the install must give.
expected_files() {
    local p=$1 f
    for f in orb5mon orbconv rawgrab orbsim orbexport orbhub orbpass; do echo "$p/bin/$f"; done
    for f in "$ORB_SRC"/man/*.1; do echo "$p/share/man/man1/$(basename "$f")"; done
    echo "$p/share/doc/orbtools/README.md"
    echo "$p/share/doc/orbtools/README.examples.md"
    (cd "$ORB_SRC/examples" && find . -type f ! -name README.md | sed "s|^\./|$p/share/orbtools/examples/|")
    echo "$p/lib/systemd/system/orb5mon.service"
    echo "$p/lib/systemd/system/orbhub.service"
    echo "etc/default/orb5mon"
    echo "etc/default/orbhub"
}

# check DESTDIR PREFIX
check() {
    local dest=$1 prefix=$2 p=${2#/} f built
    diff <(expected_files "$p" | sort) <(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort) \
        || fail "installed files under $prefix (< expected, > installed)"
    for f in orb5mon orbconv rawgrab orbsim orbexport orbhub orbpass; do
        [ -x "$dest/$prefix/bin/$f" ] || fail "$prefix/bin/$f is not executable"
        built=$(find "$ORB_BIN" -maxdepth 2 -type f -name "$f" | head -1)
        cmp -s "$dest/$prefix/bin/$f" "$built" || fail "$prefix/bin/$f differs from the built $built"
    done
    for f in "$ORB_SRC"/man/*.1; do
        cmp "$f" "$dest/$prefix/share/man/man1/$(basename "$f")" || fail "manual page $f"
    done
    cmp "$ORB_SRC/README.md" "$dest/$prefix/share/doc/orbtools/README.md" || fail "README.md"
    cmp "$ORB_SRC/examples/README.md" "$dest/$prefix/share/doc/orbtools/README.examples.md" ||
        fail "README.examples.md"
    (cd "$ORB_SRC/examples" && find . -type f ! -name README.md) | while read -r f; do
        cmp "$ORB_SRC/examples/$f" "$dest/$prefix/share/orbtools/examples/$f" || fail "example $f"
    done || exit 1
    sed "s|^\(ExecStart\(Pre\)\?=-\?\)/usr/bin/orb5mon |\1$prefix/bin/orb5mon |" \
        "$ORB_SRC/examples/orb5mon.service" > "$WORK/unit"
    cmp "$WORK/unit" "$dest/$prefix/lib/systemd/system/orb5mon.service" \
        || { diff "$WORK/unit" "$dest/$prefix/lib/systemd/system/orb5mon.service"; fail "unit under $prefix"; }
    sed "s|^SATCFG=/usr/share/orbtools/|SATCFG=$prefix/share/orbtools/|" \
        "$ORB_SRC/examples/orb5mon.default" > "$WORK/default"
    cmp "$WORK/default" "$dest/etc/default/orb5mon" \
        || { diff "$WORK/default" "$dest/etc/default/orb5mon"; fail "/etc/default/orb5mon under $prefix"; }
    sed "s|^ExecStart=/usr/bin/orbhub |ExecStart=$prefix/bin/orbhub |; s|=SATCFG=/usr/share/orbtools/|=SATCFG=$prefix/share/orbtools/|" \
        "$ORB_SRC/examples/orbhub.service" > "$WORK/unit"
    cmp "$WORK/unit" "$dest/$prefix/lib/systemd/system/orbhub.service" || fail "orbhub unit under $prefix"
    sed "s|^SATCFG=/usr/share/orbtools/|SATCFG=$prefix/share/orbtools/|" \
        "$ORB_SRC/examples/orbhub.default" > "$WORK/default"
    cmp "$WORK/default" "$dest/etc/default/orbhub" || fail "/etc/default/orbhub under $prefix"
}

dest=$(install_to /usr/local local) || exit 1
check "$dest" /usr/local
"$dest/usr/local/bin/orbconv" --version | grep -qx "orbconv (orbtools) [0-9.]*" \
    || fail "the installed orbconv does not run"

# Under /usr, as the package installs: the unit and the default file as in examples/.
dest=$(install_to /usr usr) || exit 1
check "$dest" /usr
cmp "$ORB_SRC/examples/orb5mon.service" "$dest/usr/lib/systemd/system/orb5mon.service" || fail "unit under /usr"
echo "PASS"
