#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the launcher need.
# Idempotent; run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ninja-build git ccache
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libsecret-1-dev libfontconfig-dev libegl-dev
  libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libzstd-dev
  libgtest-dev libgmock-dev libglib2.0-dev-bin
  unicode-data
  clang libclang-rt-14-dev
  # the Windows build of the demo game, and Wine, which runs Windows games on Linux
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  # run
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools xdg-utils desktop-file-utils libglib2.0-bin
  fonts-noto-cjk at-spi2-core
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-gl
  # test tooling
  python3 openssl minisign nginx-light curl dpkg-dev
  # bench/bench_delta.sh compares chunked updates with these
  zstd casync zsync
  chromium imagemagick x11-utils xdotool webkit2gtk-driver procps
)
# The machine image may bring its own Node.js; Debian's nodejs/npm would conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Page tests drive Debian's chromium through playwright-core (never a downloaded browser) and measure
# accessibility with axe-core.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here/tests/ui/package.json" ] && { [ ! -d "$here/tests/ui/node_modules/playwright-core" ] ||
   [ ! -d "$here/tests/ui/node_modules/axe-core" ]; }; then
  (cd "$here/tests/ui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
