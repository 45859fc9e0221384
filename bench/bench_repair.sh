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

# One timed repair: prints "WHOLE START CHECK" in seconds. The start runs to the first progress line
# that knows the file count (the manifest is in); the check phase from there to the first line of the
# next phase.
timed_repair() {
  local t0 t1 parts
  t0=$(now)
  parts=$("$OMBRAX" repair duskmarch | python3 -c '
import os, sys, time
start = end = None
pending = b""
while True:
    chunk = os.read(0, 65536)  # unbuffered: each line is timed when it arrives
    if not chunk:
        break
    now = time.time()
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        words = line.decode().split()
        if not words:
            continue
        if words[0] == "검사" and not words[1].endswith("/0") and start is None:
            start = now
        elif words[0] != "검사" and start is not None and end is None:
            end = now
print(f"{start - float(sys.argv[1]):.3f} {end - start:.3f}")
' "$t0")
  t1=$(now)
  echo "$(elapsed "$t0" "$t1") $parts"
}

# openssl speed prints bytes per second in thousands for the 1 MiB block size; best of RUNS.
openssl_mbps() {
  local best=0 kbps
  for _ in $(seq "$runs"); do
    kbps=$(openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null | awk '/^sha256|^SHA256/ {v=$NF} END {sub(/k$/, "", v); print v}')
    best=$(python3 -c "print(max($best, $kbps / 1000))")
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
  best_whole=1e9 best_start=1e9 best_check=1e9
  for _ in $(seq "$runs"); do
    read -r whole start check < <(timed_repair)
    best_whole=$(python3 -c "print(min($best_whole, $whole))")
    best_start=$(python3 -c "print(min($best_start, $start))")
    best_check=$(python3 -c "print(min($best_check, $check))")
  done
  ref=$(openssl_mbps)  # measured right after, so both see the same load
  whole_mbps=$(python3 -c "print(f'{$total_bytes / 1e6 / $best_whole:.0f}')")
  check_mbps=$(python3 -c "print(f'{$total_bytes / 1e6 / $best_check:.0f}')")
  fixed_ms=$(python3 -c "print(f'{$best_start * 1000:.0f}')")
  echo "repair of $(( total_bytes / 1048576 )) MiB in $files files ($kind): whole ${best_whole}s ($whole_mbps MB/s), check phase ${best_check}s ($check_mbps MB/s)"
  echo "  openssl speed sha256, 1 MiB blocks, one core: $(printf '%.0f' "$ref") MB/s; x $cores cores: $(python3 -c "print(f'{$ref * $cores:.0f}')") MB/s"
  echo "  ratio whole repair/(cores x openssl) (goal >= 0.85): $(ratio "$whole_mbps" "$(python3 -c "print($ref * $cores)")")"
  echo "  ratio check phase/(cores x openssl):                 $(ratio "$check_mbps" "$(python3 -c "print($ref * $cores)")")"
  echo "  fixed start of the job (start-up, version, manifest, signature): ${fixed_ms} ms (goal < 100)"
done
