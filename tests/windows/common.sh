# Shared by the Wine test scripts: a scratch folder removed at exit, failure reporting, and the
# development servers (Python, on the build machine) started on demand.
#   source common.sh NAME     sets here (the source tree) and work (the scratch folder)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d "/tmp/ombrax-$1-XXXXXX")"
server=""
at_exit=()  # more commands for the clean-up, run first
cleanup() {
  for c in "${at_exit[@]}"; do eval "$c" || true; done
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A step that fails without its own check says which one (set -e would end the script silently).
trap 'echo "FAIL: ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND (exit $?)" >&2' ERR

# Starts the development servers with $work/publish as the patch server's tree.
start_devserver() {
  python3 "$here/tools/devserver/devserver.py" --state-dir "$work/state" --publish-root "$work/publish" \
    >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 400); do [ -s "$work/state/ports.json" ] && break; sleep 0.05; done
  [ -s "$work/state/ports.json" ] || fail "development server did not start: $(cat "$work/server.log")"
}
# field NAME: a value of the servers' ports.json (patch, account, ca).
field() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/state/ports.json" "$1"; }
