#!/usr/bin/env bash
# Repair of a ~2 GiB installation (every byte hashed, nothing downloaded), against sha256sum over the
# same files and against the hash speed of `openssl speed`. Page cache warm for all three.
#   bench/bench_repair.sh [SIZE-MIB]   (default 2048)
source "$(dirname "$0")/common.sh"
size_mib="${1:-2048}"
files=8
bench_build
bench_server

game="$BENCH_SCRATCH/game"
for i in $(seq $files); do bench_random_file "$game/data/part$i.pak" $(( size_mib / files )); done
bench_publish "$game" 1.0
"$OMBRAX" install duskmarch >/dev/null
rm -rf "$game"

(cd "$INSTALL_DIR" && sha256sum data/* >/dev/null)  # warm the page cache
t0=$(now); (cd "$INSTALL_DIR" && sha256sum data/* >/dev/null); t1=$(now)
ref=$(elapsed "$t0" "$t1")
t0=$(now); "$OMBRAX" repair duskmarch >/dev/null; t1=$(now)
ours=$(elapsed "$t0" "$t1")

# openssl speed prints bytes per second in thousands for the 1 MiB block size.
openssl_kbps=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | awk '/^sha256|^SHA256/ {v=$NF} END {sub(/k$/, "", v); print v}')
ours_mbps=$(python3 -c "print(f'{$size_mib * 1.048576 / $ours:.0f}')")
openssl_mbps=$(python3 -c "print(f'{$openssl_kbps / 1000:.0f}')")

echo "repair of $size_mib MiB in $files files: ${ours}s ($ours_mbps MB/s)"
echo "sha256sum over the same files:      ${ref}s"
echo "openssl speed sha256, 1 MiB blocks: $openssl_mbps MB/s"
echo "ratio repair/sha256sum time:        $(ratio "$ours" "$ref")"
echo "ratio repair/openssl throughput:    $(ratio "$ours_mbps" "$openssl_mbps")"
