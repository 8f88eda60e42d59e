#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing when all are there.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config clang-format clang-tidy
  libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libssl-dev libpng-dev
  libdbusmenu-glib-dev
  libgtest-dev googletest libbenchmark-dev
  # sanitizer build and fuzz targets
  clang-14 libclang-rt-14-dev llvm-14
  # run
  libwebkit2gtk-4.1-0 glib-networking ca-certificates libgl1-mesa-dri fonts-dejavu-core
  # run: what the chat page plays (AAC and H.264 need libav and plugins-bad), spell checking
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  hunspell-en-us hunspell-en-gb
  # end-to-end tests
  xvfb xauth x11-utils xdotool imagemagick dbus-daemon dbus-x11 openssl python3 util-linux
  # end-to-end tests: what a dialog shows, read through the accessibility bus
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # end-to-end tests: a window manager for fullscreen, the clipboard for pasted images
  evilwm xclip
  # end-to-end tests: the start at sign-in's desktop entry checked (desktop-file-validate)
  desktop-file-utils
  # the WebView2 bridge script under node
  nodejs
  # Windows cross build and its checks
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 icoutils
)
# The Debian package (scripts/package.sh: CPack's dpkg-shlibdeps and file) and its checks
# (tests/package/); --package installs only what building and checking it needs.
packaging=(dpkg-dev file lintian desktop-file-utils appstream)
# The Windows installer (scripts/package.sh, tests/windows): the cross build and makensis.
packaging+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis)
packages+=("${packaging[@]}")
if [[ "${1:-}" == "--package" ]]; then
  packages=(g++ cmake ninja-build pkg-config libwebkit2gtk-4.1-dev nlohmann-json3-dev
            libbrotli-dev libssl-dev libpng-dev libdbusmenu-glib-dev "${packaging[@]}")
fi
if [[ "${1:-}" == "--run-only" ]]; then
  packages=(g++ cmake ninja-build pkg-config libwebkit2gtk-4.1-dev nlohmann-json3-dev
            libbrotli-dev libssl-dev libpng-dev libdbusmenu-glib-dev libgtest-dev libbenchmark-dev
            libwebkit2gtk-4.1-0 glib-networking ca-certificates libgl1-mesa-dri
            gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
            hunspell-en-us hunspell-en-gb)
fi
# The busy-chat benchmark (bench/busy_chat_bench.py): Chromium beside the program, the chat
# server's WebSocket, and a sound server whose null output plays at the pace of speakers.
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(chromium python3-websockets pulseaudio)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
