#!/usr/bin/env bash
# Builds the release archive vesper-<version>-linux-<arch>.tar.gz of an install
# tree (without the embedded model unless --with-model) into <build>/dist/ and
# prints its manifest entry (version, size, SHA-256 and, with a signing key,
# the Ed25519 signature).
#
# Usage: dist.sh <build dir> [--with-model]
# Environment: DIST_URL_BASE  where the archive will be published
#              SIGNING_KEY    an Ed25519 private key (PEM) to sign the archive
set -euo pipefail

build="${1:-build}"
with_model=0
[ "${2:-}" = "--with-model" ] && with_model=1

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "dist: no project version in $build/CMakeCache.txt" >&2; exit 1; }
arch="$(uname -m)"
name="vesper-$version-linux-$arch.tar.gz"
mkdir -p "$build/dist"
archive="$(cd "$build/dist" && pwd)/$name"

tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
cmake --install "$build" --prefix "$tree" --component Unspecified >/dev/null
if [ "$with_model" = 1 ]; then
  cmake --install "$build" --prefix "$tree" --component model >/dev/null
fi
[ -x "$tree/bin/vesper" ] || { echo "dist: the install tree has no bin/vesper" >&2; exit 1; }
tar -C "$tree" --owner=0 --group=0 --numeric-owner --sort=name -czf "$archive" .

size="$(stat -c %s "$archive")"
sha256="$(sha256sum "$archive" | cut -d' ' -f1)"
signature=""
if [ -n "${SIGNING_KEY:-}" ]; then
  signature="$(openssl pkeyutl -sign -inkey "$SIGNING_KEY" -rawin -in "$archive" | base64 -w0)"
fi
build_number="$(git -C "$(dirname "$0")/.." rev-list --count HEAD 2>/dev/null || echo 0)"
url="${DIST_URL_BASE:-https://vesper.app/releases}"

echo "dist: $archive" >&2
cat <<JSON
{
  "version": "$version",
  "build": $build_number,
  "date": "$(date -u +%Y-%m-%d)",
  "minOS": "Debian 12",
  "dmgURL": "${url%/}/$name",
  "dmgSizeBytes": $size,
  "sha256": "$sha256",
  "releaseNotes": ""${signature:+,
  \"signature\": \"$signature\"}
}
JSON
