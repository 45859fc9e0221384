#!/usr/bin/env bash
# The launcher's window against a bare GTK 3 + WebKitGTK window with default settings showing a
# static page like ours (bench/window/reference.c and reference.html: the key art, and with "?video"
# the background loop), one after the other under the same virtual display:
#   - start to a painted screen (best of RUNS), and the blank frames seen before it;
#   - idle memory: PSS of every process of the window (the web and network processes included);
#   - idle CPU with the window shown but not focused, and focused (the loop video playing).
#   bench/bench_window.sh [RUNS]   (default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runs="${1:-3}"

# Outside: a display of our own with a black root window (blank frames are told from it), and the
# session (D-Bus, Secret Service) the launcher needs.
if [[ -z "${OMBRAX_BENCH_WINDOW_INSIDE:-}" ]]; then
  for n in $(seq 150 199); do
    [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]] && continue
    Xvfb ":$n" -br -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X$n" ]] && break; sleep 0.05; done
    break
  done
  DISPLAY=":$n" OMBRAX_BENCH_WINDOW_INSIDE=1 DBUS_SESSION_BUS_ADDRESS="" \
    bash "$here/../scripts/session.sh" bash "$here/bench_window.sh" "$@"
  exit
fi

source "$here/common.sh"

# The release launcher with its window.
cmake -S "$BENCH_SRC" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRAX_SANITIZE=OFF \
  -DOMBRAX_BUILD_GUI=ON >/dev/null
cmake --build "$BENCH_BUILD" --target ombrax-launcher -j2 >/dev/null
LAUNCHER="$(find "$BENCH_BUILD/src" -name ombrax-launcher -type f -perm -u+x | head -1)"

# The reference program, the paint watcher and the reference page beside its pictures.
tools="$BENCH_SCRATCH/tools"
mkdir -p "$tools/page"
cc -O2 -o "$tools/reference" "$here/window/reference.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -o "$tools/paintwatch" "$here/window/paintwatch.c" $(pkg-config --cflags --libs x11)
cp "$here/window/reference.html" "$tools/page/index.html"
cp "$BENCH_SRC/ui/img/grayherald-keyart.jpg" "$tools/page/keyart.jpg"
cp "$here/window/reference-loop.mp4" "$tools/page/loop.mp4"  # the loop as first made: 1280 x 720, 24 frames a second
REF_STATIC="file://$tools/page/index.html"
REF_VIDEO="file://$tools/page/index.html?video"

# The launcher reaches no server: status and account stay offline, which changes nothing on screen
# that is measured here. Data and caches start empty in every run, unless "later" asks for a later
# start: then with what the run's first start left.
launcher_env() {
  local home="$BENCH_SCRATCH/home-$1"
  [[ "${2:-}" == later ]] || rm -rf "$home"
  mkdir -p "$home"/{data,cache,config,local}
  echo env XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    LOCALAPPDATA="$home/local" OMBRAX_PATCH_BASE_URL=https://127.0.0.1:9 \
    OMBRAX_ACCOUNT_API_URL=https://127.0.0.1:9 OMBRAX_APP_ID="bench.window.$1"
}

# The area of the 1280 x 760 window (centred on the 1600 x 1000 screen) that shows the art: right of
# the launcher's side bar, below its title bar, above its game panel.
AREA=(420 180 1000 420)
PID=""

# start NAME COMMAND...: runs it, waits for the painted screen and watches a second and a half more
# (a blank frame then counts too: a first picture swapped for an empty window); sets PID, SECS,
# BLANK, SHOWN.
start() {
  local name=$1 out
  shift
  out=$(PAINTWATCH_AFTER=1.5 "$tools/paintwatch" "${AREA[@]}" "$@" 2>>"$BENCH_SCRATCH/$name.err" </dev/null) || true
  read -r SECS BLANK PID SHOWN <<<"$out"
}

stop() {
  [[ -n "$PID" ]] || return 0
  kill -- "-$PID" 2>/dev/null || kill "$PID" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.05; done
  kill -9 -- "-$PID" 2>/dev/null || true
  PID=""
}

# Every process of the program's session: the program, its web and network processes.
tree_pids() { ps -o pid= -s "$PID" 2>/dev/null | tr -d ' '; }

pss_mib() {
  local total=0 kib
  for p in $(tree_pids); do
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$(( total + ${kib:-0} ))
  done
  echo $(( total / 1024 ))
}

# CPU of the whole tree over SECONDS, in percent of one core.
cpu_pct() {
  local ticks
  ticks() {
    local sum=0 t
    for p in $(tree_pids); do
      t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
      sum=$(( sum + ${t:-0} ))
    done
    echo "$sum"
  }
  local a b hz
  hz=$(getconf CLK_TCK)
  a=$(ticks); sleep "$1"; b=$(ticks)
  python3 -c "print(f'{($b - $a) / $hz / $1 * 100:.1f}')"
}

trap 'stop; [[ -z "$OTHER_PID" ]] || kill "$OTHER_PID" 2>/dev/null; bench_cleanup' EXIT INT TERM

window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; }
# Another program's window takes the focus, as on a desktop. (Focus given to the root window of a
# display without a window manager never reaches the window as a focus change.)
OTHER_PID=""
unfocus() {
  if [[ -z "$OTHER_PID" ]]; then
    xev -geometry 200x100+0+0 >/dev/null 2>&1 &
    OTHER_PID=$!
    for _ in $(seq 100); do window_of "Event Tester" | grep -q . && break; sleep 0.05; done
  fi
  focus "$(window_of "Event Tester")"
}

best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }
# Median and slowest: a start that sometimes stalls hides behind the best one.
spread() {
  python3 -c "import sys, statistics; v = [float(x) for x in sys.argv[1:]]
print(f'median {statistics.median(v):.3f}s, slowest {max(v):.3f}s')" "$@"
}

# Each run: the launcher's first start (nothing kept), the reference, then a later start of the
# launcher, which shows the first screen its first start kept while the page loads behind it.
ours_times=() later_times=() ref_times=() ours_blank=0 later_blank=0 ref_blank=0
for i in $(seq "$runs"); do
  start ours $(launcher_env "$i") "$LAUNCHER"
  ours_times+=("$SECS"); ours_blank=$(( ours_blank + BLANK ))
  line="run $i: ours painted at ${SECS}s (window first seen at ${SHOWN}s, $BLANK blank frames)"
  stop
  start ref "$tools/reference" "$REF_STATIC"
  ref_times+=("$SECS"); ref_blank=$(( ref_blank + BLANK )); stop
  line="$line; reference painted at ${SECS}s (seen at ${SHOWN}s, $BLANK blank)"
  start ours $(launcher_env "$i" later) "$LAUNCHER"
  later_times+=("$SECS"); later_blank=$(( later_blank + BLANK )); stop
  echo "$line; ours again at ${SECS}s ($BLANK blank)"
done
ours_start=$(best "${ours_times[@]}")
later_start=$(best "${later_times[@]}")
ref_start=$(best "${ref_times[@]}")
echo "start to painted screen (best of $runs)"
echo "  first start:                 ${ours_start}s, blank frames $ours_blank ($(spread "${ours_times[@]}"))"
echo "  later start:                 ${later_start}s, blank frames $later_blank ($(spread "${later_times[@]}"))"
echo "  reference, static page:      ${ref_start}s, blank frames $ref_blank ($(spread "${ref_times[@]}"))"
echo "  ratio (goal <= 0.8):         first start $(ratio "$ours_start" "$ref_start")," \
  "later start $(ratio "$later_start" "$ref_start")"

# Idle figures: each program settles for 15 s after painting, then is measured. (The pointer rests
# over the middle of the screen, so the art's 12 s zoom for a pointer over it runs first.)
settle=15 span=10
[[ -n "${OMBRAX_BENCH_START_ONLY:-}" ]] && exit 0
start ours $(launcher_env idle) "$LAUNCHER"
sleep "$settle"
win=$(window_of OMBRAX)
unfocus; sleep 2; ours_cpu_unfocused=$(cpu_pct "$span")
focus "$win"; sleep 2; ours_cpu_focused=$(cpu_pct "$span")
ours_pss=$(pss_mib)
# In the background for longer than half a minute the page lets the loop's player go.
unfocus; sleep 35; ours_pss_background=$(pss_mib)
stop

start ref "$tools/reference" "$REF_STATIC"
sleep "$settle"
ref_pss=$(pss_mib)
unfocus; sleep 2; ref_cpu_unfocused=$(cpu_pct "$span")
stop

start refvideo "$tools/reference" "$REF_VIDEO"
sleep "$settle"
win=$(window_of reference)
focus "$win"; sleep 2; ref_cpu_video=$(cpu_pct "$span")
ref_video_pss=$(pss_mib)
stop

echo "idle PSS of all processes:     $ours_pss MiB (goal <= 250); in the background for 35 s: $ours_pss_background MiB"
echo "  reference, static page:      $ref_pss MiB; with the video: $ref_video_pss MiB"
echo "  ratio to the static page (goal <= 1): $(ratio "$ours_pss" "$ref_pss");" \
  "to the page with the loop as first made: $(ratio "$ours_pss" "$ref_video_pss")"
echo "idle CPU, shown, not focused:  $ours_cpu_unfocused% of a core (goal < 2); reference static page: $ref_cpu_unfocused%"
echo "idle CPU, focused, video:      $ours_cpu_focused% of a core; reference video page: $ref_cpu_video%"
echo "  ratio (goal <= 0.5):         $(ratio "$ours_cpu_focused" "$ref_cpu_video")"
