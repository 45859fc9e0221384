#!/usr/bin/env bash
# Cross-builds the Windows targets with mingw-w64 and runs their tests under Wine (ctest label
# "windows") against the same local development servers as the Linux tests.
#   scripts/test-windows.sh [LINUX-BUILD-DIR]   (default build/test: its ombrax-publish lays out releases)
# One Wine prefix per run, created once and removed at the end with its wineserver.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
linux_build="$(cd "${1:-build/test}" && pwd)"

bash scripts/setup-windows.sh
start=$SECONDS
deps="$(bash scripts/windows-deps.sh)"
echo "test-windows: dependencies ready in $((SECONDS - start)) s ($deps)"
# The window's SDK; empty where the machine has no dotnet (the build then leaves the window out).
webview2_sdk="$(bash scripts/webview2-sdk.sh)"
# A release build as players get it (throw-away keys, kept between runs so the tree stays built;
# addresses that resolve nowhere): its installer is the only one there is, since a development build
# is never packaged.
keys="$here/build/windows-release-keys"
if [ ! -s "$keys/update.pub" ] || [ ! -s "$keys/game/game_public_key.txt" ]; then
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import keys; keys.make_keys(sys.argv[2], sys.argv[3])' \
    "$here/tests/package" "$linux_build/tools/publisher/ombrax-publish" "$keys"
fi
mapfile -t release_settings < <(python3 -c 'import base64, sys; sys.path.insert(0, sys.argv[1]); import keys
game = open(sys.argv[2] + "/game/game_public_key.txt").read().strip()
update = base64.b64encode(open(sys.argv[2] + "/update.pub", "rb").read()).decode()
for k, v in keys.release_settings(game, update).items(): print("-D%s=%s" % (k, v))' "$here/tests/package" "$keys")
OMBRAX_BUILD_TARGET=windows_installer bash scripts/build.sh build/windows-release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DOMBRAX_WINDOWS_DEPS="$deps" -DOMBRAX_LINUX_BUILD="$linux_build" -DCMAKE_BUILD_TYPE=Release \
  "${release_settings[@]}" -DOMBRAX_WEBVIEW2_SDK="$webview2_sdk"
bash scripts/build.sh build/windows -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DOMBRAX_WINDOWS_DEPS="$deps" -DOMBRAX_LINUX_BUILD="$linux_build" -DCMAKE_BUILD_TYPE=Debug \
  -DOMBRAX_WINDOWS_RELEASE_BUILD="$here/build/windows-release" -DOMBRAX_WEBVIEW2_SDK="$webview2_sdk"

prefix="$(mktemp -d /tmp/ombrax-wine-XXXXXX)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers: nothing here needs .NET or the built-in browser engine.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# One server for the whole run, kept until the clean-up: left to itself it winds down whenever no
# program of the prefix runs, and a test's next command could meet it on its way out.
wineserver -p
bash scripts/session.sh bash -c 'wineboot -i >/dev/null 2>&1 && ctest --test-dir build/windows -L windows --output-on-failure'
