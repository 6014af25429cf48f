#!/usr/bin/env bash
# Installs the Debian packages Vesper needs, list by list.
# Idempotent: only packages that are absent are installed.
#
#   deps.sh [LIST...]       installs the lists named (default: run)
#   deps.sh --list LIST     prints one list, a package a line
#
# Lists:
#   run      building and running: toolchain, Qt and its QML modules, the X11
#            and Wayland client libraries, libpulse, libsoxr, libevdev,
#            libsodium, libarchive, PocketSphinx, npm for the pinned source.
#            No sound server: Vesper uses the desktop's own.
#   test     what `make test` adds: GoogleTest, benchmarks, fuzzing, the
#            servers the tests start (X, compositors, sound, portal), the
#            applications used as paste targets, their tools.
#   vulkan   ggml's Vulkan back end (make VULKAN=1, make test-vulkan).
#   package  building and checking the Debian package (make deb, make test-package).
set -euo pipefail

RUN=(
  # toolchain
  build-essential cmake pkg-config ccache mold
  # Qt 6 and the QML modules the windows load
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  libqt6svg6 qt6-qpa-plugins libgl-dev libegl-dev libxkbcommon-dev
  qml6-module-qtquick qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-window qml6-module-qt5compat-graphicaleffects qml6-module-qtquick-dialogs
  qml6-module-qtqml-models qml6-module-qt-labs-platform
  # X11
  libx11-dev libxi-dev libxtst-dev libxext-dev libxcb1-dev libxcb-xinput-dev
  # Wayland sessions (client library, protocol code generator, keymaps in
  # libxkbcommon-dev, the toolkit's Wayland platform)
  libwayland-dev libwayland-bin qt6-wayland
  # hotkey from the input devices (Wayland, when the user allows it)
  libevdev-dev
  # sound: the client library only, never a server
  libpulse-dev libsoxr-dev
  # the transcription server's token in the desktop's secret service
  libsecret-1-dev
  # speech (system recogniser)
  libpocketsphinx-dev pocketsphinx-en-us libsphinxbase-dev
  # self-update: release signatures, archives
  libsodium-dev libarchive-dev
  # embedded model fetch (scripts/embedded-model.sh)
  curl
)

TEST=(
  # GoogleTest, benchmarks, formatting
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  # qmllint (check_qmllint) reads the QtQml module's type descriptions
  qml6-module-qtqml
  # make fuzz (libFuzzer)
  clang libclang-rt-14-dev
  # a private sound server with a virtual microphone, speech to feed it
  pulseaudio pulseaudio-utils espeak-ng sox
  # X11 tests: the server, its tools, keyboard layouts, a compositing manager, a tray host
  xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils xcompmgr trayer imagemagick python3
  # paste into real terminals, a text editor and a browser: a window manager
  # that names the active window
  openbox lxterminal xterm mousepad chromium
  # a desktop's clipboard manager, which keeps the clipboard of an application that ends
  xfce4-clipman
  # Wayland tests: headless compositors, their clipboard, keyboard and
  # screenshot tools, the portal frontend on a private bus, KDE's portal back end
  sway kwin-wayland mutter xwayland wtype wl-clipboard wayland-utils grim
  xdg-desktop-portal dbus python3-gi
  # KDE's own portal back end (a Qt 5 program on Wayland), and PipeWire,
  # without which KWin offers no screen casting and that back end no
  # RemoteDesktop session; the user's systemd that moves a process into its
  # scope (the KDE shortcut test)
  xdg-desktop-portal-kde pipewire-bin qtwayland5 systemd
  # terminals on Wayland (foot), typing into GTK fields, the accessibility bus
  foot gir1.2-gtk-3.0 at-spi2-core
  # update tests (signing keys, certificates), process checks, entry checks
  openssl procps desktop-file-utils
)

VULKAN=(
  # ggml's Vulkan back end, its shader compiler, and Mesa's Vulkan drivers
  # (lavapipe runs make test-vulkan without a GPU)
  libvulkan-dev glslc spirv-headers mesa-vulkan-drivers
)

PACKAGE=(
  # dpkg-shlibdeps, the quality gates, the man page check, the clean root
  dpkg-dev lintian appstream desktop-file-utils man-db debootstrap
)

list() {
  case "$1" in
    run)
      printf '%s\n' "${RUN[@]}"
      # npm fetches the pinned whisper.cpp source; a machine may already have
      # Node.js from elsewhere, so only ask Debian for it when the command is missing.
      command -v npm >/dev/null 2>&1 || printf '%s\n' nodejs npm
      ;;
    test) printf '%s\n' "${TEST[@]}" ;;
    vulkan) printf '%s\n' "${VULKAN[@]}" ;;
    package) printf '%s\n' "${PACKAGE[@]}" ;;
    *)
      echo "deps: unknown list '$1' (run, test, vulkan, package)" >&2
      return 2
      ;;
  esac
}

if [ "${1:-}" = "--list" ]; then
  [ $# -eq 2 ] || { echo "usage: deps.sh --list run|test|vulkan|package" >&2; exit 2; }
  list "$2"
  exit
fi

wanted=()
for name in "${@:-run}"; do
  list "$name" >/dev/null || exit 2
done
for name in "${@:-run}"; do
  mapfile -t -O "${#wanted[@]}" wanted < <(list "$name")
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages: ${missing[*]}" >&2
  echo "deps: run as root (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
