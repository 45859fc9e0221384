#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test; then the
# Windows build and its tests under Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DOMBRAX_SANITIZE=ON -DOMBRAX_FUZZ=OFF
export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
rc=0
bash scripts/session.sh ctest --test-dir build/test --output-on-failure -j2 "$@" || rc=$?
# The Windows build and its tests under Wine (OMBRAX_SKIP_WINDOWS=1 leaves them out).
if [ -z "${OMBRAX_SKIP_WINDOWS:-}" ]; then
  bash scripts/test-windows.sh build/test || rc=$?
fi
exit "$rc"
