#!/usr/bin/env bash
# Builds the Debian package vesper_<version>_<arch>.deb from a release build
# in its own folder, then runs the quality gates on it: lintian,
# appstreamcli validate, desktop-file-validate and man.
#
# Usage: deb.sh <build dir> <dist dir> [--with-model]
#   --with-model  also builds vesper-model-small_<version>_all.deb with the
#                 embedded Whisper model (fetched by scripts/embedded-model.sh)
# Environment: JOBS  parallel compiles (default 2)
#
# The build folder keeps one configuration: whisper.cpp is compiled once, and
# ccache serves the rest when the sources did not change.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-deb}"
dist="${2:-build/dist}"
with_model=0
[ "${3:-}" = "--with-model" ] && with_model=1

# The release configuration. ggml is built for the x86-64-v3 level
# (AVX2, FMA, F16C) rather than for the building machine's own CPU, so that
# the package runs on the computers it is installed on. The linker flags are
# Debian's hardening ones.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVESPER_BUILD_TESTS=OFF -DVESPER_BUILD_BENCH=OFF -DGGML_NATIVE=OFF \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now" >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target vesper vesper-icon-png \
  vesper-quantize-whisper vesper-quantize-parakeet

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
date="$(git -C "$root" log -1 --format=%cd --date=short 2>/dev/null || date -u +%Y-%m-%d)"
rfc_date="$(date -u -R -d "$date 12:00")"
maintainer="The Vesper developers <packages@vesper.app>"
work="$build/deb"
mkdir -p "$dist"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
stage="$work/vesper"

# The application as `cmake --install` lays it out under /usr.
DESTDIR="$stage" cmake --install "$build" --component Unspecified >/dev/null
# The binary and the quantize programs `vesper quantize` runs.
programs=("$stage/usr/bin/vesper" "$stage/usr/lib/vesper/vesper-quantize-whisper"
  "$stage/usr/lib/vesper/vesper-quantize-parakeet")
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${programs[@]}"
# The icon theme's fixed sizes, for software centres and menus.
install -d -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" "$build/bin/vesper-icon-png" "$root/packaging/vesper.svg" "$stage/usr/share/icons/hicolor" \
  48 64 128 256
install -D -m 644 "$root/packaging/app.vesper.Vesper.metainfo.xml" \
  "$stage/usr/share/metainfo/app.vesper.Vesper.metainfo.xml"
sed -i "s/@VERSION@/$version/; s/@DATE@/$date/" "$stage/usr/share/metainfo/app.vesper.Vesper.metainfo.xml"
install -d "$stage/usr/share/man/man1"
sed "s/@VERSION@/$version/" "$root/packaging/vesper.1" | gzip -9n >"$stage/usr/share/man/man1/vesper.1.gz"
# Updates are the package manager's: this file tells the application so
# (src/update/installkind.h).
install -D -m 644 /dev/null "$stage/usr/share/vesper/package-manager"
echo "Installed by the Debian package vesper: apt updates it." >"$stage/usr/share/vesper/package-manager"
install -D -m 644 "$root/packaging/debian/copyright" "$stage/usr/share/doc/vesper/copyright"
changelog() { # package name
  printf '%s (%s) bookworm; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$1" "$version" "$version" "$maintainer" "$rfc_date" | gzip -9n
}
changelog vesper >"$stage/usr/share/doc/vesper/changelog.gz"
find "$stage" -type d -exec chmod 755 {} +
find "$stage/usr/share" -type f -exec chmod 644 {} +

# Depends: the shared libraries the binary links, plus what it loads at run
# time: the QML modules its windows import (with those QtQml and the Basic
# style load), the Wayland platform plugin (the X11 one is in libqt6gui6) and
# the certificates its model downloads check against.
mkdir -p "$work/debian"
printf 'Source: vesper\n\nPackage: vesper\nArchitecture: any\n' >"$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O "${programs[@]/#/-e}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
runtime=(qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qt6-wayland ca-certificates)
depends="$shlibs$(printf ', %s' "${runtime[@]}")"
rm -rf "$work/debian"

install -d "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<EOF
Package: vesper
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Suggests: pocketsphinx-en-us, vesper-model-small
Section: utils
Priority: optional
Homepage: https://vesper.app
Description: local push-to-talk dictation in French
 Hold Alt + Super, speak French, let go: Vesper transcribes the recording on
 this computer with whisper.cpp, cleans it by French rules (fillers removed,
 spacing, capital letter, final full stop) and pastes it into the
 application that has the keyboard focus. The clipboard is put back
 afterwards. Nothing leaves the computer.
 .
 Works on X11 and Wayland desktops, with the desktop's own sound server. The
 speech model is downloaded from the settings window (or comes with the
 package vesper-model-small).
EOF
deb="$dist/vesper_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "deb: $deb"
debs=("$deb")

if [ "$with_model" = 1 ]; then
  bash "$root/scripts/embedded-model.sh" "$build"
  model="$build/models/ggml-small.bin"
  [ -f "$model" ] || { echo "deb: no embedded model in $build/models" >&2; exit 1; }
  mstage="$work/vesper-model-small"
  install -D -m 644 "$model" "$mstage/usr/share/vesper/models/ggml-small.bin"
  install -D -m 644 "$root/packaging/debian/copyright-model" \
    "$mstage/usr/share/doc/vesper-model-small/copyright"
  changelog vesper-model-small >"$mstage/usr/share/doc/vesper-model-small/changelog.gz"
  find "$mstage" -type d -exec chmod 755 {} +
  install -d "$mstage/DEBIAN"
  (cd "$mstage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$mstage/DEBIAN/md5sums"
  cat >"$mstage/DEBIAN/control" <<EOF
Package: vesper-model-small
Version: $version
Architecture: all
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$mstage" | cut -f1)
Enhances: vesper
Section: sound
Priority: optional
Homepage: https://vesper.app
Description: Whisper small speech model for Vesper
 The multilingual Whisper "small" model in whisper.cpp's format, which Vesper
 uses without downloading one.
EOF
  mdeb="$dist/vesper-model-small_${version}_all.deb"
  dpkg-deb --root-owner-group -Zxz --build "$mstage" "$mdeb" >/dev/null
  echo "deb: $mdeb"
  debs+=("$mdeb")
fi

# The quality gates. lintian fails on errors only; its warnings are listed
# (README, "Install": each one left is explained there).
echo "deb: lintian"
lintian --fail-on error \
  "${debs[@]}" || { echo "deb: lintian found errors" >&2; exit 1; }
echo "deb: appstreamcli validate"
appstreamcli validate --no-net "$stage/usr/share/metainfo/app.vesper.Vesper.metainfo.xml"
echo "deb: desktop-file-validate"
desktop-file-validate "$stage/usr/share/applications/app.vesper.Vesper.desktop"
echo "deb: man"
warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$stage/usr/share/man/man1/vesper.1.gz" 2>&1 >/dev/null)"
[ -z "$warnings" ] || { echo "$warnings" >&2; echo "deb: man page warnings" >&2; exit 1; }
man -l "$stage/usr/share/man/man1/vesper.1.gz" >/dev/null
echo "deb: all gates passed"
