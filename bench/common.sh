# Shared helpers of the job benchmarks: a release build, a development patch server on 127.0.0.1, a
# scratch folder that is always removed, and timing. Sourced by the bench_*.sh scripts.
set -euo pipefail

BENCH_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A release (non-sanitized) build in its own folder; built on first use.
BENCH_BUILD="${OMBRAX_BENCH_BUILD:-$BENCH_SRC/build-bench-release}"
BENCH_KEY="$BENCH_SRC/tests/keys/game_private.pem"
BENCH_SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/ombrax-bench.XXXXXX")"
BENCH_SERVER_PID=""

bench_cleanup() {
  if [[ -n "$BENCH_SERVER_PID" ]]; then
    kill "$BENCH_SERVER_PID" 2>/dev/null || true
    wait "$BENCH_SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$BENCH_SCRATCH"
}
trap bench_cleanup EXIT INT TERM

bench_build() {
  if [[ ! -x "$BENCH_BUILD/src/ombrax" || ! -x "$BENCH_BUILD/tools/publisher/ombrax-publish" ]]; then
    cmake -S "$BENCH_SRC" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRAX_SANITIZE=OFF \
      -DOMBRAX_BUILD_GUI=OFF >/dev/null
  fi
  cmake --build "$BENCH_BUILD" --target ombrax ombrax-publish -j2 >/dev/null
  OMBRAX="$BENCH_BUILD/src/ombrax"
  PUBLISH="$BENCH_BUILD/tools/publisher/ombrax-publish"
}

# Starts the development servers; sets PATCH_URL, CA and the environment the launcher reads.
bench_server() {
  local state="$BENCH_SCRATCH/server"
  mkdir -p "$state"
  python3 "$BENCH_SRC/tools/devserver/devserver.py" --state-dir "$state" >"$state/log" 2>&1 &
  BENCH_SERVER_PID=$!
  for _ in $(seq 200); do [[ -f "$state/ports.json" ]] && break; sleep 0.05; done
  local port
  port="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["patch"])' "$state/ports.json")"
  PATCH_URL="https://127.0.0.1:$port"
  CA="$state/tls/ca.pem"
  PUBLISH_ROOT="$state/publish"
  export OMBRAX_PATCH_BASE_URL="$PATCH_URL" OMBRAX_CA_FILE="$CA"
  export LOCALAPPDATA="$BENCH_SCRATCH/local"
  INSTALL_DIR="$LOCALAPPDATA/Programs/OMBRAX/DuskMarch"
}

# bench_publish GAME-DIR VERSION [--blobs]
bench_publish() {
  "$PUBLISH" release "$1" "$PUBLISH_ROOT" --game duskmarch --version "$2" --key "$BENCH_KEY" "${@:3}" >/dev/null
}

# Fills FILE with SIZE-MiB of incompressible bytes.
bench_random_file() {
  mkdir -p "$(dirname "$1")"
  head -c "$(( $2 * 1024 * 1024 ))" /dev/urandom >"$1"
}

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
