#!/usr/bin/env bash
# Configures and builds one tree.  scripts/build.sh DIR [CMAKE-ARGS...]
# OMBRAX_BUILD_TARGET=NAME builds that target only.
# Compiles through ccache where it is installed, with one cache for every checkout on the machine
# (paths below the checkout are hashed relative to it), so a fresh clone builds from the cache.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
launcher=()
if command -v ccache >/dev/null 2>&1 && [ -z "${OMBRAX_NO_CCACHE:-}" ]; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/ombrax/ccache}" CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  mkdir -p "$CCACHE_DIR"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" ${OMBRAX_BUILD_TARGET:+--target "$OMBRAX_BUILD_TARGET"}
