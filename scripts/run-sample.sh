#!/bin/sh
# Runs build/weftsort on the bundled sample forums the way a user would: in a
# fresh copy of sample/, with drive C: mapped to that copy.
set -e
cd "$(dirname "$0")/.."
root="$(pwd)"
binary="$root/build/weftsort"
work="$root/scratch/sample-run"

if [ ! -x "$binary" ]; then
  echo "build/weftsort is missing; run make first." >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
cp -R "$root/sample/." "$work/"

echo "Sample forums copied to $work (drive C:)."
echo "Running: weftsort !*"
# Only the copy's own PARAMS.CIS and WEFTSORT.INI may be used, whatever the
# caller's environment says.
status=0
(
  cd "$work"
  unset TAPPATH TAPCIS TAPPARAMS
  WEFTSORT_DRIVES="C=$work" "$binary" '!*' </dev/null
) || status=$?

echo
echo "The rearranged capture files are in $work/FORUMS:"
echo "  GARDEN.MSG and RETRO.MSG, with the originals kept as GARDEN.BAK and RETRO.BAK."
echo "WEFTSORT.INI there now records when each file was processed (old copy: WEFTSORT.BAK)."
exit $status
