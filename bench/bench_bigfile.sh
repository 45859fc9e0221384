#!/usr/bin/env bash
# Real-size games, from a static HTTPS patch server (nginx on 127.0.0.1), each figure beside its
# reference from the same run:
#   1. bytes sent again after `ombrax install` is killed (kill -9) at 70% of a 1 GiB file, against the
#      part that was missing (goal: the missing part plus at most 1% of the file);
#   2. the longest gap between "game-progress" events while a 256 MiB file arrives at 8 MB/s (nginx
#      limit_rate), against the goal of 1 s;
#   3. bytes downloaded before a disk too small for the game is reported (a 300 MiB tmpfs for a
#      500 MiB game; needs root to mount it, else skipped), against 0;
#   4. an install of FILES files of 4 KiB against `curl --parallel --parallel-max 4` writing the same
#      files, the peak memory of both, and the up-to-date check of the installed game (goal 0.5 s).
#   bench/bench_bigfile.sh [FILES]   (default 100000; 0 leaves the fourth figure out)
source "$(dirname "$0")/common.sh"
count="${1:-100000}"
# Every answer's bytes, and a rate per version: "slow" at 8 MB/s, "kill" at 200 MB/s (so the kill
# lands inside the file), the rest unlimited.
# (The log is the server's own: "access_log off" in the http block cancels every log of that level.)
BENCH_NGINX_HTTP='log_format sent "$uri $status $body_bytes_sent";
  map $uri $rate { ~^/duskmarch/slow/ 8m; ~^/duskmarch/kill/ 200m; default 0; }'
BENCH_NGINX_SERVER='limit_rate $rate; access_log '"$BENCH_SCRATCH"'/access.log sent;'
bench_build
bench_server
log="$BENCH_SCRATCH/access.log"
sent_for() { awk -v u="$1" '$1 == u { s += $3 } END { printf "%d", s }' "$log"; }
mib() { python3 -c "import sys; print(f'{int(sys.argv[1]) / 1048576:.1f}')" "$1"; }

# --- 1. killed at 70% -------------------------------------------------------------------------------
game="$BENCH_SCRATCH/game"
bench_random_file "$game/big.pak" 1024
bench_publish "$game" kill
rm -rf "$game"
size=$(( 1024 * 1024 * 1024 ))
url="/duskmarch/kill/files/big.pak"
"$OMBRAX" install duskmarch >/dev/null 2>&1 &
pid=$!
part="$INSTALL_DIR/_launcher/dl"
for _ in $(seq 6000); do
  staged=$(find "$part" -name '*.part' -printf '%s\n' 2>/dev/null | head -1 || true)
  [[ -n "$staged" && "$staged" -ge $(( size * 7 / 10 )) ]] && break
  sleep 0.01
done
kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
sleep 0.5  # nginx logs the broken-off answer once it notices
first=$(sent_for "$url")
staged=$(find "$part" -name '*.part' -printf '%s\n' | head -1)
"$OMBRAX" install duskmarch >/dev/null
again=$(( $(sent_for "$url") - first ))
missing=$(( size - staged ))
echo "1. killed at $(( staged * 100 / size ))% of 1 GiB (staged $(mib "$staged") MiB; the first run sent $(mib "$first") MiB):"
echo "   sent again $(mib "$again") MiB; the missing part $(mib "$missing") MiB; sent in all beyond the file: $(python3 -c "import sys; print(f'{(int(sys.argv[1]) + int(sys.argv[2]) - int(sys.argv[3])) * 100 / int(sys.argv[3]):.2f}')" "$first" "$again" "$size")% of it (goal: at most 1%)"
echo "   ratio sent again/missing: $(ratio "$again" "$missing")"
rm -rf "$INSTALL_DIR" "$PUBLISH_ROOT/duskmarch"

# --- 2. progress while a file arrives ---------------------------------------------------------------
bench_random_file "$game/slow.pak" 256
bench_publish "$game" slow
rm -rf "$game"
"$OMBRAX" call install_game '{"id":"duskmarch"}' | python3 -c '
import json, sys, time
last = None; gaps = []; events = 0
for line in iter(sys.stdin.readline, ""):
    now = time.monotonic()
    try:
        e = json.loads(line)
    except ValueError:
        continue
    p = e.get("payload") or {}
    if e.get("event") != "game-progress" or p.get("phase") != "download":
        continue
    events += 1
    if last is not None and 0 < p["done"]:
        gaps.append(now - last)
    last = now
print(f"2. 256 MiB at 8 MB/s: {events} download events; longest gap {max(gaps or [0]):.3f} s against the goal 1.000 s (ratio {max(gaps or [0]):.2f}); shortest {min(gaps or [0]):.3f} s (at least 0.150)")
'
rm -rf "$INSTALL_DIR" "$PUBLISH_ROOT/duskmarch"

# --- 3. a disk too small ----------------------------------------------------------------------------
if [[ "$(id -u)" == 0 ]] && mkdir -p "$BENCH_SCRATCH/small" && mount -t tmpfs -o size=300m tmpfs "$BENCH_SCRATCH/small" 2>/dev/null; then
  for i in 1 2 3 4 5; do bench_random_file "$game/d/f$i.pak" 100; done
  bench_publish "$game" small
  rm -rf "$game"
  : >"$log"
  set +e
  message=$(LOCALAPPDATA="$BENCH_SCRATCH/small" "$OMBRAX" install duskmarch 2>&1 >/dev/null)
  set -e
  fetched=$(awk '$1 ~ /\/files\// { s += $3 } END { printf "%d", s }' "$log")
  echo "3. 500 MiB game on a 300 MiB disk: downloaded $fetched bytes before \"$message\" (goal 0)"
  umount "$BENCH_SCRATCH/small"
  rm -rf "$PUBLISH_ROOT/duskmarch"
else
  echo "3. skipped: mounting a small tmpfs needs root"
fi

# --- 4. many small files ----------------------------------------------------------------------------
[[ "$count" == 0 ]] && exit 0
python3 - "$game" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
        f.write(os.urandom(4096))
PY
bench_publish "$game" many
manifest_bytes=$(stat -c %s "$PUBLISH_ROOT/duskmarch/many/manifest.json")
out="$BENCH_SCRATCH/curl-out"
config="$BENCH_SCRATCH/curl.config"
(cd "$game" && find . -type f -printf '%P\n') | awk -v base="$PATCH_URL/duskmarch/many/files/" -v out="$out/" \
  '{ printf "url = \"%s%s\"\noutput = \"%s%s\"\n", base, $0, out, $0 }' >"$config"
rm -rf "$game"
sync
t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/curl.time" -f "%M %U %S" curl -s --no-progress-meter --fail --create-dirs --cacert "$CA" --parallel --parallel-max 4 -K "$config"; t1=$(now)
curl_time=$(elapsed "$t0" "$t1")
rm -rf "$out"; sync
t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/ours.time" -f "%M %U %S" "$OMBRAX" install duskmarch >/dev/null; t1=$(now)
ours_time=$(elapsed "$t0" "$t1")
t0=$(now); "$OMBRAX" install duskmarch >/dev/null; t1=$(now)
uptodate=$(elapsed "$t0" "$t1")
read -r curl_kib curl_u curl_s <"$BENCH_SCRATCH/curl.time"
read -r ours_kib ours_u ours_s <"$BENCH_SCRATCH/ours.time"
echo "4. $count files of 4 KiB (manifest $(mib "$manifest_bytes") MiB): install ${ours_time}s (CPU $(python3 -c "print(f'{$ours_u + $ours_s:.2f}')")s, peak $(( ours_kib / 1024 )) MiB);"
echo "   curl --parallel --parallel-max 4 ${curl_time}s (CPU $(python3 -c "print(f'{$curl_u + $curl_s:.2f}')")s, peak $(( curl_kib / 1024 )) MiB)"
echo "   ratio install/curl time: $(ratio "$ours_time" "$curl_time") (goal <= 1.3); peak memory $(( ours_kib / 1024 )) MiB (goal < 64), ratio to curl $(ratio "$ours_kib" "$curl_kib")"
echo "   up-to-date check of the installed game: ${uptodate}s (goal < 0.5 s); load average $(cut -d' ' -f1-3 /proc/loadavg)"
