#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root, runs Vesper there,
# then purges it and checks that none of its files is left.
#
# Usage: test-package.sh <deb build dir> <dist dir>   (as root: debootstrap, chroot)
#
# The root is made once with `debootstrap --variant=minbase` in
# <deb build dir>/root and reused; each run leaves it as it found it (the
# packages apt pulled in are removed again).
set -euo pipefail

build="${1:-build-deb}"
dist="${2:-build/dist}"
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
deb="$dist/vesper_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "test-package: $deb not found (make deb)" >&2; exit 1; }
chroot_dir="$(mkdir -p "$build" && cd "$build" && pwd)/root"

step() { echo "test-package: $*"; }
in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

# The machine's own Debian mirror (the URIs line of its sources).
mirror() {
  local uri
  uri="$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources \
    2>/dev/null | head -1)"
  [ -n "$uri" ] || uri="$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)"
  [ -n "$uri" ] || { echo "test-package: no Debian mirror in /etc/apt" >&2; exit 1; }
  echo "$uri"
}

if [ ! -f "$chroot_dir/.vesper-root-ready" ]; then
  step "making a clean Debian 12 root in $chroot_dir"
  rm -rf "$chroot_dir"
  debootstrap --variant=minbase bookworm "$chroot_dir" "$(mirror)" >"$build/debootstrap.log" 2>&1 ||
    { tail -20 "$build/debootstrap.log" >&2; exit 1; }
  touch "$chroot_dir/.vesper-root-ready"
fi
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
mount -t proc proc "$chroot_dir/proc"
trap 'umount "$chroot_dir/proc"' EXIT
in_root apt-get update -qq

# What this run needs inside the root: the package, a generated model and a WAV.
cmake --build "$build" -j"${JOBS:-2}" --target vesper-genmodel >/dev/null
work="$chroot_dir/tmp/vesper-test"
rm -rf "$work" && mkdir -p "$work"
cp "$deb" "$work/"
"$build/bin/vesper-genmodel" --shape tiny --behaviour text "$work/model.bin" >/dev/null
python3 - "$work/take.wav" <<'PY'
import math, struct, sys, wave
# Two seconds of a 440 Hz tone, 16 kHz mono.
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 16000)))
                           for i in range(32000)))
PY

in_root dpkg-query -W -f='${Package}\n' | sort >"$work/before"
step "apt-get install ./$(basename "$deb")"
in_root sh -c "cd /tmp/vesper-test && apt-get install -y -qq --no-install-recommends ./$(basename "$deb")" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/after"
pulled="$(comm -13 "$work/before" "$work/after" | grep -vx vesper || true)"
step "apt pulled in $(echo "$pulled" | grep -c .) packages besides vesper:"
echo "$pulled" | paste -sd' ' | fold -s -w 100 | sed 's/^/  /'
for unwanted in '.*-dev' pulseaudio pipewire sway kwin-wayland mutter weston xvfb; do
  if echo "$pulled" | grep -qx -- "$unwanted"; then
    echo "test-package: the package pulled in $(echo "$pulled" | grep -x -- "$unwanted" | paste -sd' ')" >&2
    exit 1
  fi
done

# The marker that hands updates to apt (src/update/installkind.h), where
# the binary's prefix (/usr) leads.
[ -f "$chroot_dir/usr/share/vesper/package-manager" ] ||
  { echo "test-package: no /usr/share/vesper/package-manager" >&2; exit 1; }

step "vesper --version"
in_root vesper --version
step "vesper cleanup"
cleaned="$(echo "euh bonjour tout le monde" | in_root vesper cleanup)"
echo "  $cleaned"
[ "$cleaned" = "Bonjour tout le monde." ] || { echo "test-package: unexpected cleanup" >&2; exit 1; }
step "vesper transcribe (generated model)"
text="$(in_root vesper transcribe --model /tmp/vesper-test/model.bin /tmp/vesper-test/take.wav \
  2>"$work/transcribe.log")" || { cat "$work/transcribe.log" >&2; exit 1; }
echo "  $text"
[ -n "$text" ] || { echo "test-package: empty transcript" >&2; exit 1; }

# Every file and link the package installed, then the purge.
in_root dpkg-query -L vesper >"$work/files"
step "apt-get purge vesper"
in_root apt-get purge -y -qq vesper >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; exit 1; }
left=()
while IFS= read -r path; do
  [ "$path" != "/." ] || continue
  [ -e "$chroot_dir$path" ] || [ -L "$chroot_dir$path" ] || continue
  # Folders that other packages share (/usr, /usr/share/icons/…) stay.
  if [ -d "$chroot_dir$path" ] && [ ! -L "$chroot_dir$path" ] &&
    [ -n "$(in_root dpkg-query -S "$path" 2>/dev/null)" ]; then
    continue
  fi
  left+=("$path")
done <"$work/files"
for record in "$chroot_dir"/var/lib/dpkg/info/vesper.*; do
  [ -e "$record" ] && left+=("${record#"$chroot_dir"}")
done
if [ ${#left[@]} -gt 0 ]; then
  echo "test-package: left behind after the purge: ${left[*]}" >&2
  exit 1
fi
step "the purge left no file of the package"

# Back to the clean root for the next run: what apt pulled in goes (by name:
# autoremove alone keeps what the root's own packages recommend).
if [ -n "$pulled" ]; then
  # shellcheck disable=SC2086 # one package name a word
  in_root apt-get purge -y -qq $pulled >/dev/null 2>&1
fi
in_root apt-get autoremove --purge -y -qq >/dev/null 2>&1
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/restored"
if ! cmp -s "$work/before" "$work/restored"; then
  echo "test-package: the root kept packages: $(comm -13 "$work/before" "$work/restored" | paste -sd' ')" >&2
  exit 1
fi
rm -rf "$work" "$chroot_dir/root/.config/Vesper" "$chroot_dir/root/.local/share/Vesper" \
  "$chroot_dir/root/.local/state/Vesper"
step "passed"
