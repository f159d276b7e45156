#!/bin/bash
# The Debian package of this tree, made by cpack into the work folder: lintian finds no
# error and no warning, and of its infos only the one on the missing init.d script (the
# monitor and the hub run under systemd alone); the package holds exactly the expected files, its
# manual pages and READMEs compressed by gzip -9n; every program is hardened (BIND_NOW,
# PIE, RELRO, the stack protector, fortified libc calls) and stripped of .comment; the
# description names every program; the maintainer scripts are the expected snippets.
set -u
. "$(dirname "$0")/lib.sh"
hardened_tree || skip "$ORB_BIN is not built as it is installed (hardened, no sanitizer)"
for tool in cpack lintian readelf dpkg-deb; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
PROGRAMS="orb5mon orbconv orbexport orbsim rawgrab orbhub orbpass"
VERSION=$(sed -n 's/^project(orbtools VERSION \([0-9.]*\) .*/\1/p' "$ORB_SRC/CMakeLists.txt")
REVISION=$(sed -n '1s/^orbtools (\([^)]*\)) .*/\1/p' "$ORB_SRC/packaging/changelog")
[ "${REVISION%-*}" = "$VERSION" ] || fail "packaging/changelog names $REVISION, the project $VERSION"

timeout 120 cpack --config "$ORB_BIN/CPackConfig.cmake" -B "$WORK/deb" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack"; }
deb="$WORK/deb/orbtools_${REVISION}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$WORK/deb"; fail "no package $deb"; }

# lintian: the pass or fail of --fail-on, then every tag it shows, infos included.
timeout 120 lintian --fail-on error,warning "$deb" >"$WORK/lintian" 2>/dev/null ||
    { cat "$WORK/lintian"; fail "lintian: errors or warnings"; }
timeout 120 lintian --display-info "$deb" >"$WORK/lintian" 2>/dev/null
[ "$(sort "$WORK/lintian")" = "I: orbtools: package-supports-alternative-init-but-no-init.d-script [usr/lib/systemd/system/orb5mon.service]
I: orbtools: package-supports-alternative-init-but-no-init.d-script [usr/lib/systemd/system/orbhub.service]" ] ||
    { cat "$WORK/lintian"; fail "lintian tags"; }

# The files of the package.
expected_files() {
    echo etc/default/orb5mon
    echo etc/default/orbhub
    for p in $PROGRAMS; do echo "usr/bin/$p"; done
    echo usr/lib/systemd/system/orb5mon.service
    echo usr/lib/systemd/system/orbhub.service
    printf 'usr/share/doc/orbtools/%s\n' README.examples.md.gz README.md.gz changelog.Debian.gz copyright
    echo usr/share/lintian/overrides/orbtools
    for f in "$ORB_SRC"/man/*.1; do echo "usr/share/man/man1/$(basename "$f").gz"; done
    (cd "$ORB_SRC/examples" && find . -type f ! -name README.md | sed 's|^\./|usr/share/orbtools/examples/|')
}
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort > "$WORK/listed"
diff <(expected_files | sort) "$WORK/listed" || fail "files of the package (< expected, > packaged)"
mkdir "$WORK/root"
dpkg-deb -x "$deb" "$WORK/root" || fail "dpkg-deb -x"
root="$WORK/root"

# gzip -9n: no name and no time in the header; the content is the source's.
compressed() {
    local gz=$1 source=$2
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] || fail "$gz: name or time in the gzip header"
    gzip -dc "$gz" | cmp -s - "$source" || fail "$gz is not $source"
}
for f in "$ORB_SRC"/man/*.1; do compressed "$root/usr/share/man/man1/$(basename "$f").gz" "$f"; done
compressed "$root/usr/share/doc/orbtools/README.md.gz" "$ORB_SRC/README.md"
compressed "$root/usr/share/doc/orbtools/README.examples.md.gz" "$ORB_SRC/examples/README.md"
compressed "$root/usr/share/doc/orbtools/changelog.Debian.gz" "$ORB_SRC/packaging/changelog"
cmp "$root/usr/share/doc/orbtools/copyright" "$ORB_SRC/packaging/copyright" || fail "copyright"

# Every program hardened and stripped.
for p in $PROGRAMS; do
    f="$root/usr/bin/$p"
    dynamic=$(readelf -dW "$f") || fail "readelf -d $p"
    grep -Eq '\(FLAGS\) +BIND_NOW' <<<"$dynamic" || fail "$p: no BIND_NOW"
    grep -Eq '\(FLAGS_1\) +Flags: NOW PIE' <<<"$dynamic" || fail "$p: not a PIE bound now"
    readelf -lW "$f" | grep -q 'GNU_RELRO' || fail "$p: no RELRO segment"
    symbols=$(readelf --dyn-syms -W "$f") || fail "readelf --dyn-syms $p"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$p: no stack protector"
    grep -Eq ' __[a-z]+_chk@' <<<"$symbols" || fail "$p: no fortified libc call"
    sections=$(readelf -SW "$f") || fail "readelf -S $p"
    grep -Eq '\] \.(comment|note|symtab) ' <<<"$sections" && fail "$p: .comment, .note or .symtab left"
    cmp -s <(readelf --dyn-syms -W "$ORB_BIN"/*/"$p") <(echo "$symbols") || fail "$p: not the program of $ORB_BIN"
done

# The control fields and the maintainer scripts.
description=$(dpkg-deb -f "$deb" Description)
for p in $PROGRAMS; do
    grep -qw "$p" <<<"$description" || fail "the description does not name $p"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$REVISION" ] || fail "Version $(dpkg-deb -f "$deb" Version)"
mkdir "$WORK/control"
dpkg-deb -e "$deb" "$WORK/control" || fail "dpkg-deb -e"
for s in postinst prerm postrm conffiles; do
    cmp "$WORK/control/$s" "$ORB_SRC/packaging/$s" || fail "control file $s"
done
for s in postinst prerm postrm; do
    sh -n "$WORK/control/$s" || fail "$s: sh -n"
    [ -x "$WORK/control/$s" ] || fail "$s is not executable"
done
echo "PASS"
