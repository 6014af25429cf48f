#!/usr/bin/env bash
# Runs every benchmark binary built under <build>/bin/bench_*.
set -u
build=${1:-build}
status=0
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
exit $status
