#!/usr/bin/env bash
# Puts the embedded Whisper model (ggml-small.bin) into <build>/models/ when it
# is missing, checked against the SHA-1 that the pinned whisper.cpp tree lists
# in models/README.md. The file is fetched under a temporary name, verified,
# then renamed into place. When that cannot be done it says so in one line and
# exits 0: Vesper still starts, and dictation reports that no model is loaded.
#
# Usage: embedded-model.sh <build dir>
# For tests only: VESPER_MODEL_BASE_URL (where <base>/ggml-small.bin is fetched
# from) and VESPER_MODEL_README (the table holding the checksum).
set -uo pipefail

name=ggml-small.bin
build="${1:-build}"
dest_dir="$build/models"
dest="$dest_dir/$name"
root="$(cd "$(dirname "$0")/.." && pwd)"

[ -f "$dest" ] && exit 0

skip() {
  echo "embedded-model: $name not installed ($*); Vesper starts without a speech model."
  exit 0
}

readme="${VESPER_MODEL_README:-$root/third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp/models/README.md}"
# The row "| small | 466 MiB | `<sha1>` |" of the models table.
expected="$(awk -F'|' '{ gsub(/[ \t]/, "", $2) } $2 == "small" { v = $4; gsub(/[ \t`]/, "", v); print tolower(v); exit }' \
  "$readme" 2>/dev/null)"
[[ "$expected" =~ ^[0-9a-f]{40}$ ]] || skip "no SHA-1 for \"small\" in $readme"

command -v curl >/dev/null 2>&1 || skip "curl is not installed"

if [ -n "${VESPER_MODEL_BASE_URL:-}" ]; then
  base="${VESPER_MODEL_BASE_URL%/}"
  protocols="=http,https"
else
  base="https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
  protocols="=https"
fi

mkdir -p "$dest_dir" 2>/dev/null || skip "cannot create $dest_dir"
tmp="$(mktemp "$dest_dir/.$name.XXXXXX" 2>/dev/null)" || skip "cannot write in $dest_dir"
trap 'rm -f "$tmp"' EXIT

echo "embedded-model: fetching $name (about 466 MiB, this can take a few minutes) into $dest_dir"
if ! reason="$(curl --fail --location --silent --write-out '%{errormsg}' \
                 --proto "$protocols" --proto-redir "$protocols" \
                 --connect-timeout 15 --speed-limit 1 --speed-time 60 \
                 --output "$tmp" "$base/$name" 2>/dev/null)"; then
  skip "download failed: ${reason:-curl error}"
fi

actual="$(sha1sum "$tmp" | cut -d' ' -f1)"
[ "$actual" = "$expected" ] || skip "checksum mismatch: got $actual, expected $expected"

chmod 0644 "$tmp" && mv -f "$tmp" "$dest" || skip "cannot move the file into $dest_dir"
echo "embedded-model: $name installed in $dest_dir"
