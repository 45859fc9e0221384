#!/usr/bin/env bash
# Install of 1 GiB in 300 files from a static HTTPS patch server (nginx on 127.0.0.1), against curl
# fetching the same 300 URLs with four transfers at once. Also the CPU time (user and system) of both,
# which a loaded machine disturbs less than the time on the clock, and the time the disk alone takes to
# make as many bytes durable (dd). They take turns RUNS times (one run of either varies by a third
# here), and the best and the median of each are compared.
#   bench/bench_install.sh [TOTAL-MIB] [FILES] [RUNS]   (default 1024 300 3)
source "$(dirname "$0")/common.sh"
total_mib="${1:-1024}"
count="${2:-300}"
runs="${3:-3}"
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
args=()
for i in "${!urls[@]}"; do args+=(-o "$out/$i" "${urls[$i]}"); done
cpu() { awk '{printf "%.2f", $1 + $2}' "$1"; }
LAUNCHER_TLS13="TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256"
curl_times=() durable_times=() ours_times=() curl_cpus=() ours_cpus=() disk_times=() same_times=() same_cpus=()
for run in $(seq "$runs"); do
  mkdir -p "$out"
  sync
  t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/curl.cpu" -f "%U %S" curl -s --no-progress-meter --fail --cacert "$CA" --parallel --parallel-max 4 "${args[@]}"; t1=$(now)
  sync; t2=$(now)
  curl_times+=("$(elapsed "$t0" "$t1")"); durable_times+=("$(elapsed "$t0" "$t2")")
  curl_cpus+=("$(cpu "$BENCH_SCRATCH/curl.cpu")")
  rm -rf "$out"
  sync

  # curl offering the TLS suites in the launcher's order (src/util/http.cpp), so the same cipher
  # carries both: what the install costs beyond the transfer itself.
  mkdir -p "$out"
  t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/curl.cpu" -f "%U %S" curl -s --no-progress-meter --fail --cacert "$CA" --tls13-ciphers "$LAUNCHER_TLS13" --parallel --parallel-max 4 "${args[@]}"; t1=$(now)
  same_times+=("$(elapsed "$t0" "$t1")"); same_cpus+=("$(cpu "$BENCH_SCRATCH/curl.cpu")")
  rm -rf "$out"
  sync

  t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/ours.cpu" -f "%U %S" "$OMBRAX" install duskmarch >/dev/null; t1=$(now)
  ours_times+=("$(elapsed "$t0" "$t1")"); ours_cpus+=("$(cpu "$BENCH_SCRATCH/ours.cpu")")
  rm -rf "$INSTALL_DIR"
  sync

  # The disk alone: the same amount written in one file and made durable.
  t0=$(now); dd if=/dev/zero of="$BENCH_SCRATCH/disk" bs=1M count="$total_mib" conv=fdatasync status=none; t1=$(now)
  disk_times+=("$(elapsed "$t0" "$t1")")
  rm -f "$BENCH_SCRATCH/disk"
  sync
  echo "run $run: install ${ours_times[-1]}s (CPU ${ours_cpus[-1]}s); curl ${curl_times[-1]}s (CPU ${curl_cpus[-1]}s), then sync ${durable_times[-1]}s; curl, same cipher ${same_times[-1]}s (CPU ${same_cpus[-1]}s); disk alone ${disk_times[-1]}s"
done
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
median() { python3 -c "import sys, statistics; print(statistics.median(float(x) for x in sys.argv[1:]))" "$@"; }

echo "install of $total_mib MiB in $count files: best ${ours_best:=$(best "${ours_times[@]}")}s, median ${ours_median:=$(median "${ours_times[@]}")}s"
echo "curl --parallel --parallel-max 4:     best ${curl_best:=$(best "${curl_times[@]}")}s, median ${curl_median:=$(median "${curl_times[@]}")}s"
echo "ratio install/curl time (goal <= 1.10): best $(ratio "$ours_best" "$curl_best"), median $(ratio "$ours_median" "$curl_median")"
echo "curl, the launcher's cipher order:    best ${same_best:=$(best "${same_times[@]}")}s, median ${same_median:=$(median "${same_times[@]}")}s"
echo "ratio install/that:                   best $(ratio "$ours_best" "$same_best"), median $(ratio "$ours_median" "$same_median")"
# The install also makes every file durable before it records the version; curl followed by a sync
# writes the same bytes to the disk.
echo "curl, then sync:                      best ${durable_best:=$(best "${durable_times[@]}")}s, median ${durable_median:=$(median "${durable_times[@]}")}s"
echo "ratio install/(curl, then sync):      best $(ratio "$ours_best" "$durable_best"), median $(ratio "$ours_median" "$durable_median")"
# Every file is durable before the version is recorded: no install is faster than the disk.
echo "the disk alone (dd, fdatasync):       best ${disk_best:=$(best "${disk_times[@]}")}s, median ${disk_median:=$(median "${disk_times[@]}")}s"
echo "ratio install/disk alone:             best $(ratio "$ours_best" "$disk_best"), median $(ratio "$ours_median" "$disk_median")"
echo "CPU time, median: install $(median "${ours_cpus[@]}")s, curl $(median "${curl_cpus[@]}")s, curl with the same cipher $(median "${same_cpus[@]}")s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
