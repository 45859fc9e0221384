#!/usr/bin/env bash
# Repair of a ~2 GiB installation (every byte hashed, nothing downloaded), against sha256sum over the
# same files and against the hash speed of `openssl speed`. Page cache warm for all three.
#   bench/bench_repair.sh [SIZE-MIB]   (default 2048)
source "$(dirname "$0")/common.sh"
size_mib="${1:-2048}"
large=6             # a few large archives...
small=1024          # ...and many small files of 64 KiB, 64 MiB in all
bench_build
bench_server

game="$BENCH_SCRATCH/game"
for i in $(seq $large); do bench_random_file "$game/data/part$i.pak" $(( (size_mib - 64) / large )); done
python3 -c '
import os, sys
for i in range(int(sys.argv[2])):
    d = os.path.join(sys.argv[1], "assets", str(i % 32))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"a{i}.bin"), "wb") as f:
        f.write(os.urandom(65536))
' "$game" "$small"
total_bytes=$(du -sb --apparent-size "$game" | cut -f1)
bench_publish "$game" 1.0
"$OMBRAX" install duskmarch >/dev/null
rm -rf "$game"

hash_all() { (cd "$INSTALL_DIR" && find data assets -type f -print0 | xargs -0 sha256sum >/dev/null); }
hash_all  # warm the page cache
t0=$(now); hash_all; t1=$(now)
ref=$(elapsed "$t0" "$t1")
"$OMBRAX" repair duskmarch >/dev/null  # warm the launcher's own start-up files too
# The whole command, and within it the check phase: from the first progress line that knows the file
# count (the manifest is in) to the first line of the next phase. The difference is start-up and the
# three requests for the version, the manifest and its signature.
t0=$(now)
check=$("$OMBRAX" repair duskmarch | python3 -c '
import os, time
start = end = None
pending = b""
while True:
    chunk = os.read(0, 65536)  # unbuffered: each line is timed when it arrives
    if not chunk:
        break
    now = time.monotonic()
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
print(f"{end - start:.3f}")
')
t1=$(now)
ours=$(elapsed "$t0" "$t1")

# openssl speed prints bytes per second in thousands for the 1 MiB block size.
openssl_kbps=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | awk '/^sha256|^SHA256/ {v=$NF} END {sub(/k$/, "", v); print v}')
ours_mbps=$(python3 -c "print(f'{$total_bytes / 1e6 / $ours:.0f}')")
check_mbps=$(python3 -c "print(f'{$total_bytes / 1e6 / $check:.0f}')")
openssl_mbps=$(python3 -c "print(f'{$openssl_kbps / 1000:.0f}')")

echo "repair of $(( total_bytes / 1048576 )) MiB in $(( large + small )) files: ${ours}s ($ours_mbps MB/s), check phase ${check}s ($check_mbps MB/s)"
echo "sha256sum over the same files:      ${ref}s"
echo "openssl speed sha256, 1 MiB blocks: $openssl_mbps MB/s"
echo "ratio repair/sha256sum time:        $(ratio "$ours" "$ref")"
echo "ratio check phase/openssl throughput (goal >= 0.85): $(ratio "$check_mbps" "$openssl_mbps")"
echo "ratio whole repair/openssl throughput:               $(ratio "$ours_mbps" "$openssl_mbps")"
