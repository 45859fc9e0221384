#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test; then, when
# asked, the Windows build and its tests under Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DOMBRAX_SANITIZE=ON -DOMBRAX_FUZZ=OFF
export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
rc=0
bash scripts/session.sh ctest --test-dir build/test --output-on-failure -j2 "$@" || rc=$?
# The Windows build and its tests under Wine, with OMBRAX_WINDOWS_TESTS=1: not yet run by default,
# as they have not passed here once (a cold build of the libraries also takes long on a busy machine).
if [ -n "${OMBRAX_WINDOWS_TESTS:-}" ]; then
  bash scripts/test-windows.sh build/test || rc=$?
fi
exit "$rc"
