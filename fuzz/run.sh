#!/bin/sh
# Runs every fuzz target for FUZZ_SECONDS on its corpus (build-fuzz/corpus/,
# grown from the seeds in fuzz/seeds/ and the sample files) and prints the
# executions of each. Findings are left in build-fuzz/findings/.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -u
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
# The targets work in a scratch directory of their own: every path absolute.
mkdir -p "$1/findings"
build=$(cd "$1" && pwd)
# The pipeline syncs every file it writes: a memory file system keeps that
# from setting the pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
status=0
summary=""
for pair in reader:msg pipeline:pipeline profile:ini params:cis transactions:tox dates:dates names:names environment:environment; do
  target=${pair%%:*}
  kind=${pair#*:}
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$kind"
  [ -d "$seeds" ] || seeds=""
  extra=""
  case $kind in
    msg) extra="$root/sample/FORUMS" ;;
    ini) cp "$root/sample/WEFTSORT.INI" "$corpus/sample-WEFTSORT.INI" ;;
    cis) cp "$root/sample/PARAMS.CIS" "$corpus/sample-PARAMS.CIS" ;;
    pipeline)
      # Three option bytes, then a capture file.
      for f in "$root"/sample/FORUMS/*.MSG "$root"/fuzz/seeds/msg/*; do
        { printf '\001\000\002'; cat "$f"; } > "$corpus/seed-$(basename "$f")"
      done ;;
  esac
  log="$build/findings/$target.log"
  export WEFTSORT_FUZZ_SAMPLE="$root/sample"
  echo "fuzz_$target: $seconds s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$corpus" $seeds $extra > "$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  line=$(printf '%-22s %12s executions' "fuzz_$target" "${runs:-?}")
  if [ $rc -ne 0 ]; then
    line="$line  FAILED (see $log)"
    status=1
  fi
  echo "$line"
  summary="$summary$line
"
done
printf '\n%s' "$summary"
exit $status
