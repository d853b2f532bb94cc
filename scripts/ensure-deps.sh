#!/bin/sh
# Installs what the build needs on a fresh Debian machine; nothing else is
# downloaded. `ensure-deps.sh test` also installs what the tests need,
# `ensure-deps.sh fuzz` what the fuzz targets need (clang and its libFuzzer
# runtime), which `make test` never needs, and `ensure-deps.sh format` the
# formatter that `make format-check` runs.
missing=""
# A package only some tests need, installed where this can be done (root on
# Debian); the package lists are refreshed only when the first try fails.
install_optional() {
  [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1 || return 0
  echo "Installing: $1"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$1" >/dev/null 2>&1 ||
    { DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$1" >/dev/null; } ||
    echo "apt-get could not install $1; the tests that use it will be skipped" >&2
}
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v make >/dev/null 2>&1 || missing="$missing make"
if [ "$1" = fuzz ]; then
  command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
  if command -v clang++ >/dev/null 2>&1; then
    lib=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)
    [ -f "$lib" ] || lib=$(find /usr/lib/llvm-* -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -n 1)
    [ -n "$lib" ] && [ -f "$lib" ] || missing="$missing libclang-rt-dev"
  fi
else
  command -v g++ >/dev/null 2>&1 || missing="$missing g++"
fi
if [ "$1" = format ]; then
  command -v clang-format >/dev/null 2>&1 || missing="$missing clang-format"
  command -v git >/dev/null 2>&1 || missing="$missing git"
fi
if [ "$1" = test ]; then
  [ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
  # groff checks the manual page; man formats it in the install check.
  command -v groff >/dev/null 2>&1 || missing="$missing groff-base"
  command -v man >/dev/null 2>&1 || missing="$missing man-db"
  # The date tests convert in named time zones.
  [ -f /usr/share/zoneinfo/Europe/Berlin ] || missing="$missing tzdata"
  # Tools the export tests read their output back with: a Maildir with
  # notmuch, every HTML page with html5lib, one page in a headless Chromium.
  # Without them those tests are skipped (or fail under CI=true), so a failed
  # install never stops the other tests.
  command -v notmuch >/dev/null 2>&1 || install_optional notmuch
  /usr/bin/python3 -c 'import html5lib' >/dev/null 2>&1 || install_optional python3-html5lib
  command -v chromium >/dev/null 2>&1 || install_optional chromium
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null && exit 0
  echo "apt-get could not install:$missing" >&2
  exit 1
fi
echo "Missing build tools. Please install these Debian packages:$missing" >&2
echo "  sudo apt-get install$missing" >&2
exit 1
