#!/usr/bin/env bash
# Repair of an installation hot in the page cache (every byte hashed, nothing downloaded), once made
# of a few large files and once of many small ones, against the single-core SHA-256 speed of
# `openssl speed` times the number of cores. Also the fixed start of a job: start-up and the requests
# for the version, the manifest and its signature.
#   bench/bench_repair.sh [SIZE-MIB] [RUNS]   (default 1024 3; each figure is the best of RUNS)
source "$(dirname "$0")/common.sh"
size_mib="${1:-1024}"
runs="${2:-3}"
large=6           # a few large archives
small_kib=64      # or many small files of 64 KiB
cores=$(nproc)
bench_build
bench_server

# make_set KIND: lays out the game in the install folder itself, so the first install only checks it.
make_set() {
  rm -rf "$INSTALL_DIR"
  mkdir -p "$INSTALL_DIR"
  python3 - "$INSTALL_DIR" "$1" "$size_mib" "$large" "$small_kib" <<'PY'
import os, sys
root, kind, size_mib, large, small_kib = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
if kind == "large":
    sizes = [size_mib * 1024 * 1024 // large] * large
else:
    sizes = [small_kib * 1024] * (size_mib * 1024 // small_kib)
for i, size in enumerate(sizes):
    d = os.path.join(root, "data" if kind == "large" else os.path.join("assets", str(i % 64)))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"part{i}.bin"), "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n
PY
}

# One timed repair: prints "WHOLE START CPU" in seconds (CPU: user and system time of the command).
# START runs to the first progress line that knows the file count: start-up, the requests for the
# version, the manifest and its signature, and the check of the first entry (for the small files, one
# file of a few KiB). The timer is up before the command starts, so that its own start-up does not
# compete with the command's for the cores.
timed_repair() {
  python3 - "$OMBRAX" "$BENCH_SCRATCH/cpu" <<'PY'
import os, subprocess, sys, time
command = ["/usr/bin/time", "-o", sys.argv[2], "-f", "%U %S", sys.argv[1], "repair", "duskmarch"]
t0 = time.time()
child = subprocess.Popen(command, stdout=subprocess.PIPE, bufsize=0)
start = None
pending = b""
while True:
    chunk = os.read(child.stdout.fileno(), 65536)  # unbuffered: each line is timed when it arrives
    if not chunk:
        break
    now = time.time()
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        words = line.decode().split()
        if start is None and len(words) == 2 and words[0] == "검사" and not words[1].endswith("/0"):
            start = now
child.wait()
whole = time.time() - t0
with open(sys.argv[2]) as f:
    cpu = sum(float(x) for x in f.read().split()[-2:])
print(f"{whole:.3f} {start - t0:.3f} {cpu:.2f}")
PY
}

# openssl speed prints bytes per second in thousands for the 1 MiB block size; best of RUNS. Timed by
# the wall clock (-elapsed), as the repair is; its default would count only its own CPU time, which on
# a loaded machine is far more than its share. With PROCESSES > 1, the sum of that many at once.
openssl_mbps() {
  local best=0 kbps multi=()
  [[ "$1" -gt 1 ]] && multi=(-multi "$1")
  for _ in $(seq "$runs"); do
    kbps=$(openssl speed -elapsed "${multi[@]}" -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null |
           awk '/^sha256|^SHA256|^evp/ {v=$NF} END {sub(/k$/, "", v); print v}')
    best=$(python3 -c "print(max($best, ${kbps:-0} / 1000))")
  done
  echo "$best"
}

version=0
for kind in large small; do
  version=$(( version + 1 ))
  make_set "$kind"
  files=$(find "$INSTALL_DIR" -type f | wc -l)
  total_bytes=$(du -sb --apparent-size "$INSTALL_DIR" | cut -f1)
  bench_publish "$INSTALL_DIR" "$version.0"
  "$OMBRAX" install duskmarch >/dev/null  # checks the files in place; also warms the page cache
  sync  # the gigabyte just written reaches the disk now, not during the timed runs
  best_whole=1e9 best_start=1e9 best_cpu=1e9
  for _ in $(seq "$runs"); do
    read -r whole start cpu < <(timed_repair)
    best_whole=$(python3 -c "print(min($best_whole, $whole))")
    best_start=$(python3 -c "print(min($best_start, $start))")
    best_cpu=$(python3 -c "print(min($best_cpu, $cpu))")
  done
  # Its default timing counts CPU time only: the hash rate of one core however loaded the machine.
  cpu_ref=$(openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null | awk '/^sha256|^SHA256/ {v=$NF} END {sub(/k$/, "", v); print v / 1000}')
  ref=$(openssl_mbps 1)  # measured right after, so both see the same load
  ref_all=$(openssl_mbps "$cores")
  whole_mbps=$(python3 -c "print(f'{$total_bytes / 1e6 / $best_whole:.0f}')")
  start_ms=$(python3 -c "print(f'{$best_start * 1000:.0f}')")
  echo "repair of $(( total_bytes / 1048576 )) MiB in $files files ($kind), whole command: ${best_whole}s ($whole_mbps MB/s)"
  echo "  openssl speed sha256, 1 MiB blocks, one core: $(printf '%.0f' "$ref") MB/s; x $cores cores: $(python3 -c "print(f'{$ref * $cores:.0f}')") MB/s"
  echo "  ratio repair/(cores x openssl) throughput (goal >= 0.85): $(ratio "$whole_mbps" "$(python3 -c "print($ref * $cores)")")"
  echo "  openssl speed -multi $cores (what all cores gave it in this run): $(printf '%.0f' "$ref_all") MB/s; ratio repair/that: $(ratio "$whole_mbps" "$ref_all")"
  cpu_mbps=$(python3 -c "print(f'{$total_bytes / 1e6 / $best_cpu:.0f}')")
  echo "  CPU time of the repair: ${best_cpu}s ($cpu_mbps MB per CPU second); openssl, CPU time: $(printf '%.0f' "$cpu_ref") MB/s; ratio: $(ratio "$cpu_mbps" "$cpu_ref")"
  echo "  load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
  if [[ "$kind" == small ]]; then
    echo "  start of the job to the first checked entry (start-up, version, manifest of $files entries, signature): ${start_ms} ms (goal < 100)"
  fi
done
