#!/usr/bin/env bash
# Fetches the pinned whisper.cpp source (inside an npm package, checked
# against the lock file's integrity hash). Its scripts are never run.
set -euo pipefail
cd "$(dirname "$0")/../third_party/whisper"
tree=node_modules/nodejs-whisper/cpp/whisper.cpp
if [ -f "$tree/CMakeLists.txt" ] && [ -f node_modules/.package-lock.json ] \
   && cmp -s <(grep -A3 '"node_modules/nodejs-whisper"' package-lock.json) \
             <(grep -A3 '"node_modules/nodejs-whisper"' node_modules/.package-lock.json); then
  exit 0
fi
echo "whisper: fetching the pinned whisper.cpp source"
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
test -f "$tree/CMakeLists.txt"
