#!/usr/bin/env bash
# Installs what is missing, builds, publishes the demo game to the local development servers, starts
# them, and runs the launcher against them (under Xvfb when there is no display).
#   OMBRAX_DEMO_DIR   where the demo's servers, published files and keyring live
#                     (default ~/.cache/ombrax-demo); games install to the launcher's usual place
#   OMBRAX_DEMO_WINDOWS=1  also publish the Windows build of the demo game as version 1.0.0-windows,
#                     which the launcher then offers as an update and runs through Wine
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo

demo="${OMBRAX_DEMO_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrax-demo}"
mkdir -p "$demo"
bin="$here/build/run"
if [ ! -f "$demo/publish/duskmarch/latest.json" ]; then
  python3 tools/demo-game/make_demo.py --exe "$bin/tools/demo-game/demo-game" --out "$demo/game-1.0.0" --version 1.0.0
  "$bin/tools/publisher/ombrax-publish" release "$demo/game-1.0.0" "$demo/publish" \
    --game duskmarch --version 1.0.0 --key tests/keys/game_private.pem
fi
windows_exe="$bin/tools/demo-game/demo-game-windows.exe"
if [ "${OMBRAX_DEMO_WINDOWS:-}" = 1 ] && [ -f "$windows_exe" ] && [ ! -d "$demo/publish/duskmarch/1.0.0-windows" ]; then
  python3 tools/demo-game/make_demo.py --exe "$windows_exe" --out "$demo/game-1.0.0-windows" --version 1.0.0-windows
  "$bin/tools/publisher/ombrax-publish" release "$demo/game-1.0.0-windows" "$demo/publish" \
    --game duskmarch --version 1.0.0-windows --key tests/keys/game_private.pem
fi

rm -f "$demo/servers/ports.json"
python3 tools/devserver/devserver.py --state-dir "$demo/servers" --publish-root "$demo/publish" \
  --patch-port "${OMBRAX_DEMO_PATCH_PORT:-8443}" --account-port "${OMBRAX_DEMO_ACCOUNT_PORT:-8444}" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do [ -f "$demo/servers/ports.json" ] && break; sleep 0.05; done
ports="$demo/servers/ports.json"
patch_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["patch"])' "$ports")
account_port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["account"])' "$ports")

export OMBRAX_PATCH_BASE_URL="https://127.0.0.1:$patch_port"
export OMBRAX_ACCOUNT_API_URL="https://127.0.0.1:$account_port"
export OMBRAX_SIGNIN_URL="https://127.0.0.1:$account_port/signin"
export OMBRAX_WEB_ORIGIN="https://127.0.0.1:$account_port"
export OMBRAX_CA_FILE="$demo/servers/tls/ca.pem"
export OMBRAX_KEYRING_DIR="$demo/keyring"
echo "패치 서버 $OMBRAX_PATCH_BASE_URL, 계정 서버 $OMBRAX_ACCOUNT_API_URL, 설치 위치 ${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}/Programs/OMBRAX"

if [ -z "${DISPLAY:-}" ]; then
  echo "화면이 없어 가상 화면(Xvfb)에서 실행해요. 스크린숏: $demo/screenshot.png"
  bash scripts/session.sh bash -c '
    ( sleep 8; import -window root "$0/screenshot.png" 2>/dev/null ) &
    exec "$1"' "$demo" "$bin/src/shell/gui/ombrax-launcher"
else
  bash scripts/session.sh "$bin/src/shell/gui/ombrax-launcher"
fi
