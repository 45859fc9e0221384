#!/usr/bin/env bash
# Peak memory while installing one 2 GiB file: the download is streamed, so the launcher's peak RSS
# should not grow with the file. Compared with curl fetching the same file to disk.
#   bench/bench_rss.sh [SIZE-MIB]   (default 2048)
source "$(dirname "$0")/common.sh"
size_mib="${1:-2048}"
bench_build
bench_server

game="$BENCH_SCRATCH/game"
bench_random_file "$game/big.pak" "$size_mib"
bench_publish "$game" 1.0
rm -rf "$game"

peak() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
/usr/bin/time -v -o "$BENCH_SCRATCH/curl.time" curl -s --fail --cacert "$CA" -o "$BENCH_SCRATCH/big.curl" \
  "$PATCH_URL/duskmarch/1.0/files/big.pak"
rm -f "$BENCH_SCRATCH/big.curl"
/usr/bin/time -v -o "$BENCH_SCRATCH/ombrax.time" "$OMBRAX" install duskmarch >/dev/null
ours=$(peak "$BENCH_SCRATCH/ombrax.time")
ref=$(peak "$BENCH_SCRATCH/curl.time")

echo "peak RSS installing one $size_mib MiB file: $ours KiB"
echo "peak RSS of curl for the same file:       $ref KiB"
echo "ratio install/curl peak RSS:              $(ratio "$ours" "$ref")"
