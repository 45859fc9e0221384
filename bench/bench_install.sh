#!/usr/bin/env bash
# Install of 1 GiB in 300 files from the local HTTPS patch server, against curl fetching the same 300
# URLs with four transfers at once.
#   bench/bench_install.sh [TOTAL-MIB] [FILES]   (default 1024 300)
source "$(dirname "$0")/common.sh"
total_mib="${1:-1024}"
count="${2:-300}"
bench_build
bench_server

game="$BENCH_SCRATCH/game"
per_kib=$(( total_mib * 1024 / count ))
for i in $(seq $count); do
  mkdir -p "$game/d$(( i % 10 ))"
  head -c "$(( per_kib * 1024 ))" /dev/urandom >"$game/d$(( i % 10 ))/f$i.bin"
done
bench_publish "$game" 1.0
urls=()
while IFS= read -r rel; do urls+=("$PATCH_URL/duskmarch/1.0/files/$rel"); done < <(cd "$game" && find . -type f -printf '%P\n')
rm -rf "$game"

out="$BENCH_SCRATCH/curl-out"
mkdir -p "$out"
args=()
for i in "${!urls[@]}"; do args+=(-o "$out/$i" "${urls[$i]}"); done
t0=$(now); curl -s --no-progress-meter --fail --cacert "$CA" --parallel --parallel-max 4 "${args[@]}"; t1=$(now)
ref=$(elapsed "$t0" "$t1")
rm -rf "$out"

t0=$(now); "$OMBRAX" install duskmarch >/dev/null; t1=$(now)
ours=$(elapsed "$t0" "$t1")

echo "install of $total_mib MiB in $count files: ${ours}s"
echo "curl --parallel --parallel-max 4:     ${ref}s"
echo "ratio install/curl time:              $(ratio "$ours" "$ref")"
