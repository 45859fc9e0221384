#!/usr/bin/env bash
# An install of an up-to-date game of 20,000 small files (the check trusts the hash cache), against a
# plain walk that stats every file. The CPU time (user and system) is printed too: on a loaded machine
# it says more than the clock.
#   bench/bench_uptodate.sh [FILES]   (default 20000)
source "$(dirname "$0")/common.sh"
count="${1:-20000}"
bench_build
bench_server

# The files are made in the install folder itself and published from there, so the first install only
# checks them (filling the hash cache) instead of fetching 20,000 files one by one.
game="$INSTALL_DIR"
python3 - "$game" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%03d" % (i % 200))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(512 + i % 1024))
PY
bench_publish "$game" 1.0
"$OMBRAX" install duskmarch >/dev/null  # first install: hashes everything, fills the cache

t0=$(now); find "$INSTALL_DIR" -type f -printf '%s %T@\n' >/dev/null; t1=$(now)
ref=$(elapsed "$t0" "$t1")
t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/cpu" -f "%U %S" "$OMBRAX" install duskmarch >/dev/null; t1=$(now)
ours=$(elapsed "$t0" "$t1")

echo "up-to-date install of $count files: ${ours}s (version check, manifest, check, apply)"
echo "stat walk over the same files:      ${ref}s"
echo "ratio install/stat walk time:       $(ratio "$ours" "$ref")"
echo "CPU time of the install: $(awk '{printf "%.2f", $1 + $2}' "$BENCH_SCRATCH/cpu")s (goal for the whole: under 0.5 s); load average $(cut -d' ' -f1-3 /proc/loadavg)"
