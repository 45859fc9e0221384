#!/usr/bin/env bash
# Builds and runs the libFuzzer targets with clang, apart from the main build (which may use g++).
#
#   run_fuzz.sh build SOURCE-DIR WORK-DIR           compile every target into WORK-DIR/bin
#   run_fuzz.sh run   SOURCE-DIR WORK-DIR NAME [SECONDS] [BINARY]
#                                                   run one target on a copy of its seed corpus
#
# CXX picks the compiler (default: clang++). Objects are rebuilt only when a source or header under
# src/util, src/games or tests/fuzz changed since the last build.
set -euo pipefail

mode=$1 src=$2 work=$3
targets=(manifest path url)
core_sources=(src/games/manifest.cpp src/games/windows_names.cpp src/util/case_fold.cpp src/games/transfer_limits.cpp src/platform/linux/files_posix.cpp src/util/json.cpp src/util/utf8.cpp src/util/crypto.cpp src/util/http.cpp src/util/url.cpp)
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$src/src" -I"$work/generated" -Wall -Wextra -Werror)

build() {
  local cxx=${CXX_FUZZ:-clang++}
  mkdir -p "$work/obj" "$work/bin"
  local stamp="$work/built.stamp"
  if [ -f "$stamp" ] && [ -z "$(find "$src/src/util" "$src/src/games" "$src/tests/fuzz" -newer "$stamp" -print -quit)" ]; then
    return 0
  fi
  # The case-folding table is made from Debian's Unicode data, as the main build makes it.
  mkdir -p "$work/generated/util"
  cmake -DINPUT=/usr/share/unicode/CaseFolding.txt -DOUTPUT="$work/generated/util/case_folding.inc" \
    -P "$src/cmake/case_folding.cmake"
  local objs=() pids=()
  for s in "${core_sources[@]}"; do
    local o="$work/obj/$(basename "${s%.cpp}").o"
    # Library code gets coverage feedback but no fuzzer main.
    "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src/$s" -o "$o" &
    pids+=($!)
    objs+=("$o")
    if [ "${#pids[@]}" -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  done
  for p in "${pids[@]}"; do wait "$p"; done
  for t in "${targets[@]}"; do
    "$cxx" "${flags[@]}" "$src/tests/fuzz/${t}_fuzz.cpp" "${objs[@]}" -lcurl -lcrypto -o "$work/bin/fuzz_$t"
  done
  touch "$stamp"
}

run() {
  local name=$1 seconds=${2:-20} binary=${3:-$work/bin/fuzz_$1}
  local corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  cp -f "$src/tests/fuzz/corpus/$name/"* "$corpus/"
  # New inputs land in the copy; the seeds in the source tree stay as they are.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$corpus"
}

case $mode in
  build) build ;;
  run) shift 3; run "$@" ;;
  *) echo "usage: $0 build|run SOURCE-DIR WORK-DIR [NAME [SECONDS [BINARY]]]" >&2; exit 2 ;;
esac
