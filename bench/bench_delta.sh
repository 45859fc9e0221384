#!/usr/bin/env bash
# An update that changes little of a large file, from a static patch server (nginx on 127.0.0.1):
# v1 of the game holds one file of SIZE MiB (random bytes); v2 overwrites 4 MiB of it at three places
# and inserts 1 MiB in the middle (13 MiB of new data). Printed beside each other: the bytes on the
# wire (nginx's $bytes_sent, headers included), the time on the clock and the CPU time (user and
# system) of
#   (a) the launcher's update (v1 installed, v2 published with --chunks),
#   (b) casync extract --seed (the old file) from a store made by casync make,
#   (c) zsync -i (the old file) against a .zsync made by zsyncmake,
#   (d) curl of the whole new file;
# then the bytes of a first install of a compressible tree (text, images, fonts and translations of
# this machine's /usr/share) against zstd -3 of the same files, and fetching the chunks of the update
# over four HTTP/1.1 connections against one multiplexed HTTP/2 connection (curl).
# casync's and zsync's HTTP helpers take no extra trusted CA (and zsync speaks no HTTPS): both use the
# same nginx over plain HTTP on loopback, which the table says.
#   bench/bench_delta.sh [SIZE-MIB] [TREE-MIB]   (default 1024 200)
source "$(dirname "$0")/common.sh"
size_mib="${1:-1024}"
tree_mib="${2:-200}"
for tool in casync zsync zsyncmake zstd; do
  command -v "$tool" >/dev/null || { echo "bench_delta: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
bench_build

wire_log="$BENCH_SCRATCH/server/nginx/wire.log"
http_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
BENCH_NGINX_HTTP="log_format wire '\$bytes_sent'; access_log $wire_log wire;"
BENCH_NGINX_SERVER="listen 127.0.0.1:$http_port;"
BENCH_NGINX_LISTEN=" http2"
bench_server
HTTP_URL="http://127.0.0.1:$http_port"

wire_reset() { : >"$wire_log"; }
wire_bytes() { awk '{ s += $1 } END { printf "%d", s }' "$wire_log"; }
cpu() { awk '{ printf "%.2f", $1 + $2 }' "$1"; }
# measure NAME COMMAND...: runs it once, notes bytes, time and CPU under NAME.
declare -A BYTES TIME CPU
measure() {
  local name="$1"; shift
  sync
  wire_reset
  local t0 t1
  t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/cpu" -f "%U %S" "$@" >/dev/null 2>"$BENCH_SCRATCH/err" ||
    { cat "$BENCH_SCRATCH/err" >&2; echo "bench_delta: $name failed" >&2; exit 1; }
  t1=$(now)
  sleep 0.2  # nginx writes a request's log line once it has sent it
  BYTES[$name]="$(wire_bytes)"; TIME[$name]="$(elapsed "$t0" "$t1")"; CPU[$name]="$(cpu "$BENCH_SCRATCH/cpu")"
}

# --- the two versions -------------------------------------------------------------------------------
old="$BENCH_SCRATCH/old"; new="$BENCH_SCRATCH/new"
mkdir -p "$old" "$new"
head -c "$(( size_mib << 20 ))" /dev/urandom >"$old/game.pak"
half=$(( size_mib / 2 ))
{ head -c "$(( half << 20 ))" "$old/game.pak"; head -c "$(( 1 << 20 ))" /dev/urandom
  tail -c +"$(( (half << 20) + 1 ))" "$old/game.pak"; } >"$new/game.pak"
for at in $(( size_mib / 8 )) $(( size_mib * 3 / 8 )) $(( size_mib * 3 / 4 )); do
  dd if=/dev/urandom of="$new/game.pak" bs=1M seek="$at" count=4 conv=notrunc status=none
done

t0=$(now); bench_publish "$old" 1.0 --chunks; t1=$(now)
echo "publish v1 with --chunks: $(elapsed "$t0" "$t1")s"
"$OMBRAX" install duskmarch >/dev/null
t0=$(now); "$PUBLISH" release "$new" "$PUBLISH_ROOT" --game duskmarch --version 2.0 --key "$BENCH_KEY" --chunks \
  >"$BENCH_SCRATCH/publish.out"; t1=$(now)
echo "publish v2 with --chunks: $(elapsed "$t0" "$t1")s; $(tail -1 "$BENCH_SCRATCH/publish.out")"

# (a) the launcher's update
measure launcher "$OMBRAX" install duskmarch
cmp -s "$INSTALL_DIR/game.pak" "$new/game.pak" || { echo "bench_delta: the update installed other bytes" >&2; exit 1; }

# (b) casync, its store served by the same nginx
mkdir -p "$PUBLISH_ROOT/ca"
t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/cpu" -f "%U %S" casync make --store="$PUBLISH_ROOT/ca/store" \
  "$PUBLISH_ROOT/ca/v2.caibx" "$new/game.pak" >/dev/null; t1=$(now)
echo "casync make: $(elapsed "$t0" "$t1")s (CPU $(cpu "$BENCH_SCRATCH/cpu")s), store $(du -sb "$PUBLISH_ROOT/ca/store" | cut -f1) bytes"
measure casync casync extract --store="$HTTP_URL/ca/store" --seed="$old/game.pak" "$HTTP_URL/ca/v2.caibx" \
  "$BENCH_SCRATCH/casync.out"
cmp -s "$BENCH_SCRATCH/casync.out" "$new/game.pak" || { echo "bench_delta: casync made other bytes" >&2; exit 1; }
rm -f "$BENCH_SCRATCH/casync.out"

# (c) zsync
cp "$new/game.pak" "$PUBLISH_ROOT/zs.pak"
t0=$(now); /usr/bin/time -o "$BENCH_SCRATCH/cpu" -f "%U %S" zsyncmake -u "$HTTP_URL/zs.pak" \
  -o "$PUBLISH_ROOT/zs.zsync" "$PUBLISH_ROOT/zs.pak" >/dev/null; t1=$(now)
echo "zsyncmake: $(elapsed "$t0" "$t1")s (CPU $(cpu "$BENCH_SCRATCH/cpu")s)"
measure zsync zsync -q -i "$old/game.pak" -o "$BENCH_SCRATCH/zsync.out" "$HTTP_URL/zs.zsync"
cmp -s "$BENCH_SCRATCH/zsync.out" "$new/game.pak" || { echo "bench_delta: zsync made other bytes" >&2; exit 1; }
rm -f "$BENCH_SCRATCH/zsync.out" "$BENCH_SCRATCH/zsync.out.part" "$PUBLISH_ROOT/zs.pak"

# (d) curl of the whole new file
measure curl curl -s --fail --cacert "$CA" -o "$BENCH_SCRATCH/curl.out" "$PATCH_URL/duskmarch/2.0/files/game.pak"
rm -f "$BENCH_SCRATCH/curl.out"

echo
echo "update of a $size_mib MiB file, 13 MiB changed:   bytes on the wire     time     CPU"
row() { printf "  %-36s %14s B  %7ss  %6ss\n" "$1" "${BYTES[$2]}" "${TIME[$2]}" "${CPU[$2]}"; }
row "(a) launcher update (HTTPS)" launcher
row "(b) casync extract --seed (plain HTTP)" casync
row "(c) zsync -i (plain HTTP)" zsync
row "(d) curl, whole file (HTTPS)" curl
faster="$(python3 -c "import sys; print(min(float(sys.argv[1]), float(sys.argv[2])))" "${TIME[casync]}" "${TIME[zsync]}")"
echo "ratio update bytes / casync bytes (goal <= 1.00): $(ratio "${BYTES[launcher]}" "${BYTES[casync]}")"
echo "ratio update bytes / zsync bytes:                 $(ratio "${BYTES[launcher]}" "${BYTES[zsync]}")"
echo "ratio update bytes / whole file (curl):           $(ratio "${BYTES[launcher]}" "${BYTES[curl]}")"
echo "ratio update time / faster of casync and zsync (goal <= 0.50): $(ratio "${TIME[launcher]}" "$faster")"
echo "ratio update time / curl of the whole file:       $(ratio "${TIME[launcher]}" "${TIME[curl]}")"

# --- several connections or one HTTP/2 connection, for the chunks the update fetched ----------------
rm -rf "$INSTALL_DIR"
wire_reset
"$OMBRAX" install duskmarch >/dev/null  # a first install: every chunk
rm -rf "$INSTALL_DIR"
# (head would end find early, which pipefail reports as a failure)
find "$PUBLISH_ROOT/duskmarch/chunks" -type f -printf '%f\n' >"$BENCH_SCRATCH/all-chunks.txt"
head -2000 "$BENCH_SCRATCH/all-chunks.txt" >"$BENCH_SCRATCH/chunks.txt"
chunk_args() { while read -r d; do printf -- '-o\n/dev/null\n%s\n' "$PATCH_URL/duskmarch/chunks/$d"; done <"$BENCH_SCRATCH/chunks.txt"; }
mapfile -t args < <(chunk_args)
t0=$(now); curl -s --no-progress-meter --fail --cacert "$CA" --http1.1 --parallel --parallel-max 4 "${args[@]}"; t1=$(now)
h1="$(elapsed "$t0" "$t1")"
t0=$(now); curl -s --no-progress-meter --fail --cacert "$CA" --http2 --parallel --parallel-max 4 "${args[@]}"; t1=$(now)
h2="$(elapsed "$t0" "$t1")"
echo
echo "$(wc -l <"$BENCH_SCRATCH/chunks.txt") chunks by curl: 4 HTTP/1.1 connections ${h1}s, one HTTP/2 connection (4 streams) ${h2}s; ratio h1/h2 $(ratio "$h1" "$h2")"

# --- first install of a compressible tree ------------------------------------------------------------
rm -rf "$old" "$new" "$PUBLISH_ROOT/ca" "$PUBLISH_ROOT/zs.zsync" "$PUBLISH_ROOT/duskmarch" "$INSTALL_DIR"
tree="$BENCH_SCRATCH/tree"
mkdir -p "$tree"
# The first TREE-MIB of these files in path order, copied in one go (links left out).
# (find fails for a folder this machine lacks; what it found is still used)
{ find /usr/share/doc /usr/share/icons /usr/share/fonts /usr/share/locale /usr/share/sounds \
  -type f ! -name '*.gz' -size +0 -printf '%s\t%p\n' 2>/dev/null || true; } | sort -t "$(printf '\t')" -k2 |
  awk -F '\t' -v budget="$(( tree_mib << 20 ))" '{ s += $1; if (s <= budget) print $2 }' >"$BENCH_SCRATCH/tree.list"
# (tar warns of the leading "/" and of unreadable files, which it leaves out)
tar -cf - -T "$BENCH_SCRATCH/tree.list" 2>/dev/null | tar -C "$tree" -xf - || true
files="$(find "$tree" -type f | wc -l)"; plain="$(du -sb "$tree" | cut -f1)"
zstd_total=0
while IFS= read -r -d '' f; do zstd_total=$(( zstd_total + $(zstd -3 -q -c "$f" | wc -c) )); done < <(find "$tree" -type f -print0)
tar_zstd="$(tar -C "$tree" -cf - . | zstd -3 -q -c | wc -c)"
bench_publish "$tree" 3.0 --chunks
measure first "$OMBRAX" install duskmarch
echo
echo "first install of $files files, $plain bytes (text, images, fonts, translations):"
echo "  launcher, bytes on the wire:        ${BYTES[first]} B (${TIME[first]}s, CPU ${CPU[first]}s)"
echo "  zstd -3 of each file, added up:     $zstd_total B"
echo "  zstd -3 of the whole tree (tar):    $tar_zstd B"
echo "ratio first-install bytes / zstd -3 total (goal <= 1.05): $(ratio "${BYTES[first]}" "$zstd_total")"
echo "ratio first-install bytes / plain bytes:                  $(ratio "${BYTES[first]}" "$plain")"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
