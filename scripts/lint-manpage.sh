#!/bin/sh
# Formats a manual page with every groff warning on and fails on any output:
# groff reports warnings on standard error but still exits 0.
page="$1"
[ -f "$page" ] || { echo "no manual page: $page" >&2; exit 1; }
warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "$warnings" >&2; exit 1; }
[ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
