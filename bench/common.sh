# Shared helpers of the job benchmarks: a release build, a static patch server (nginx) on 127.0.0.1, a
# scratch folder that is always removed, and timing. Sourced by the bench_*.sh scripts.
set -euo pipefail

BENCH_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A release (non-sanitized) build in its own folder; built on first use.
BENCH_BUILD="${OMBRAX_BENCH_BUILD:-$BENCH_SRC/build-bench-release}"
BENCH_KEY="$BENCH_SRC/tests/keys/game_private.pem"
BENCH_SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/ombrax-bench.XXXXXX")"
BENCH_SERVER_PID=""

bench_cleanup() {
  if [[ -n "$BENCH_SERVER_PID" ]]; then
    kill "$BENCH_SERVER_PID" 2>/dev/null || true
    wait "$BENCH_SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$BENCH_SCRATCH"
}
trap bench_cleanup EXIT INT TERM

bench_build() {
  if [[ ! -x "$BENCH_BUILD/src/ombrax" || ! -x "$BENCH_BUILD/tools/publisher/ombrax-publish" ]]; then
    cmake -S "$BENCH_SRC" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRAX_SANITIZE=OFF \
      -DOMBRAX_BUILD_GUI=OFF >/dev/null
  fi
  cmake --build "$BENCH_BUILD" --target ombrax ombrax-publish -j2 >/dev/null
  OMBRAX="$BENCH_BUILD/src/ombrax"
  PUBLISH="$BENCH_BUILD/tools/publisher/ombrax-publish"
}

# Serves the publish tree as static files over HTTPS with nginx on 127.0.0.1, as a production patch
# server would (the Python development server is itself slower than the client it would measure),
# with the development CA's certificate. Sets PATCH_URL, CA, PUBLISH_ROOT and the environment the
# launcher reads. A script may add to nginx's configuration: BENCH_NGINX_HTTP (lines of the http
# block, where access_log is then its own), BENCH_NGINX_SERVER (of the server block) and
# BENCH_NGINX_LISTEN (parameters of the HTTPS listen line, such as " http2").
bench_server() {
  local state="$BENCH_SCRATCH/server"
  mkdir -p "$state/publish" "$state/nginx"
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import tls; tls.make_ca_and_cert(sys.argv[2])' \
    "$BENCH_SRC/tools/devserver" "$state/tls"
  local port
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  # As root the workers would drop to "nobody", who cannot enter the private scratch folder.
  local user=""
  [[ "$(id -u)" == 0 ]] && user="user root;"
  cat >"$state/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes auto;
pid $state/nginx/nginx.pid;
error_log $state/nginx/error.log warn;
events { worker_connections 256; }
http {
  ${BENCH_NGINX_HTTP:-access_log off;}
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $state/nginx/body;
  proxy_temp_path $state/nginx/proxy;
  fastcgi_temp_path $state/nginx/fastcgi;
  uwsgi_temp_path $state/nginx/uwsgi;
  scgi_temp_path $state/nginx/scgi;
  ${BENCH_NGINX_HTTP:-}
  server {
    listen 127.0.0.1:$port ssl${BENCH_NGINX_LISTEN:-};
    ${BENCH_NGINX_SERVER:-}
    ssl_certificate $state/tls/server.pem;
    ssl_certificate_key $state/tls/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;  # this nginx's default still leaves TLS 1.3 out
    root $state/publish;
    ${BENCH_NGINX_SERVER:-}
  }
}
CONF
  nginx -p "$state/nginx" -c "$state/nginx/nginx.conf" -e "$state/nginx/error.log" &
  BENCH_SERVER_PID=$!
  PATCH_URL="https://127.0.0.1:$port"
  CA="$state/tls/ca.pem"
  PUBLISH_ROOT="$state/publish"
  for _ in $(seq 200); do curl -s -o /dev/null --cacert "$CA" "$PATCH_URL/" && break; sleep 0.05; done
  export OMBRAX_PATCH_BASE_URL="$PATCH_URL" OMBRAX_CA_FILE="$CA"
  export LOCALAPPDATA="$BENCH_SCRATCH/local"
  INSTALL_DIR="$LOCALAPPDATA/Programs/OMBRAX/DuskMarch"
}

# bench_publish GAME-DIR VERSION [--blobs]
bench_publish() {
  "$PUBLISH" release "$1" "$PUBLISH_ROOT" --game duskmarch --version "$2" --key "$BENCH_KEY" "${@:3}" >/dev/null
}

# Fills FILE with SIZE-MiB of incompressible bytes.
bench_random_file() {
  mkdir -p "$(dirname "$1")"
  head -c "$(( $2 * 1024 * 1024 ))" /dev/urandom >"$1"
}

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
