#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DOMBRAX_SANITIZE=ON -DOMBRAX_FUZZ=OFF
export ASAN_OPTIONS="abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
bash scripts/session.sh ctest --test-dir build/test --output-on-failure -j2 "$@"
