#!/bin/sh
# Installs what the fuzz targets need beyond the build (clang and its libFuzzer
# runtime) on a Debian machine; `make test` never needs these.
missing=""
command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
if command -v clang++ >/dev/null 2>&1; then
  lib=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)
  [ -f "$lib" ] || lib=$(find /usr/lib/llvm-* -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -n 1)
  [ -n "$lib" ] && [ -f "$lib" ] || missing="$missing libclang-rt-dev"
fi
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null && exit 0
  echo "apt-get could not install:$missing" >&2
  exit 1
fi
echo "Missing fuzzing tools. Please install these Debian packages:$missing" >&2
echo "  sudo apt-get install$missing" >&2
exit 1
