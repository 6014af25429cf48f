#!/usr/bin/env bash
# Prints how many tests skipped in the last run of a build folder's suite,
# and why (each test binary writes its skips into <build>/skips/<test>.txt).
#
#   skips.sh BUILD
set -euo pipefail
dir=$1/skips
shopt -s nullglob
files=("$dir"/*.txt)
count=0
for f in "${files[@]}"; do
  count=$((count + $(wc -l <"$f")))
done
echo "tests: $count skipped"
for f in "${files[@]}"; do
  sed "s/^/  $(basename "$f" .txt): /" "$f"
done
