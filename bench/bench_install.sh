#!/usr/bin/env bash
# Install of 1 GiB in 300 files from a static HTTPS patch server (nginx on 127.0.0.1), against curl
# fetching the same 300 URLs with four transfers at once. Also the CPU time (user and system) of both,
# which a loaded machine disturbs less than the time on the clock.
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
sync
t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/curl.cpu" -f "%U %S" curl -s --no-progress-meter --fail --cacert "$CA" --parallel --parallel-max 4 "${args[@]}"; t1=$(now)
sync; t2=$(now)
ref=$(elapsed "$t0" "$t1")
ref_durable=$(elapsed "$t0" "$t2")
rm -rf "$out"
sync

t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/ours.cpu" -f "%U %S" "$OMBRAX" install duskmarch >/dev/null; t1=$(now)
ours=$(elapsed "$t0" "$t1")

echo "install of $total_mib MiB in $count files: ${ours}s"
echo "curl --parallel --parallel-max 4:     ${ref}s"
echo "ratio install/curl time:              $(ratio "$ours" "$ref")"
# The install also makes every file durable before it records the version; curl followed by a sync
# writes the same bytes to the disk.
echo "curl, then sync:                      ${ref_durable}s"
echo "ratio install/(curl, then sync):      $(ratio "$ours" "$ref_durable")"
cpu() { awk '{printf "%.2f", $1 + $2}' "$1"; }
echo "CPU time: install $(cpu "$BENCH_SCRATCH/ours.cpu")s, curl $(cpu "$BENCH_SCRATCH/curl.cpu")s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
