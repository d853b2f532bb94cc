#!/bin/sh
# `make install` into staging directories: the files land below DESTDIR and
# PREFIX, and the installed program runs.
set -e
cd "$(dirname "$0")/.."
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

make install DESTDIR="$stage/default" >/dev/null
for f in bin/weftsort share/man/man1/weftsort.1 share/doc/weftsort/README.md \
         share/doc/weftsort/WEFTSORT.INI; do
  [ -f "$stage/default/usr/local/$f" ] || fail "missing /usr/local/$f"
done
[ -x "$stage/default/usr/local/bin/weftsort" ] || fail "program not executable"
[ "$("$stage/default/usr/local/bin/weftsort" --version)" = "weftsort 1.2" ] ||
  fail "installed program does not run"
man -l "$stage/default/usr/local/share/man/man1/weftsort.1" 2>/dev/null |
  grep -q 'WEFTSORT_DRIVES' || fail "installed manual page does not format"

make install DESTDIR="$stage/other" PREFIX=/opt/weftsort >/dev/null
[ -x "$stage/other/opt/weftsort/bin/weftsort" ] || fail "PREFIX not honoured"
[ -f "$stage/other/opt/weftsort/share/man/man1/weftsort.1" ] || fail "PREFIX not honoured (man)"
[ ! -e "$stage/other/usr" ] || fail "files outside PREFIX"
echo "make install: staged under DESTDIR and PREFIX"
