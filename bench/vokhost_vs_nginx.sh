#!/usr/bin/env bash
# Compares vokhost with nginx on loopback: vokhost serves a page holding one
# vokCreditCard tag, nginx serves the same page already rendered as a static
# file. Both are driven by wrk in the same run; prints requests per second,
# latency percentiles and the ratio vokhost/nginx. Not a test.
#   bench/vokhost_vs_nginx.sh [SECONDS] [CONNECTIONS] [WRK_THREADS]
# VOKHOST_BUILD names the build folder to use (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${2:-64}
wrk_threads=${3:-4}
for tool in nginx wrk; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install $tool)"; exit 1; }
done

build=${VOKHOST_BUILD:-build/release}
if [ ! -x "$build/host/vokhost" ] || [ ! -f "$build/module/libquorvane.so" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vokhost quorvane >/dev/null
fi
vokhost=$build/host/vokhost
work=$(mktemp -d /tmp/vokhost_bench_XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

threads=$(( $(nproc) > 4 ? 4 : $(nproc) ))
mkdir -p "$work/site" "$work/static" "$work/nginx/logs"
cat >"$work/site/card.html" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Card check</title></head>
<body><h1>Card number check</h1>
<p>Is 4111 1111 1111 1111 a valid card number? <strong><vokCreditCard cardNumber="4111 1111 1111 1111"></strong></p>
</body></html>
HTML
cat >"$work/vokhost.toml" <<TOML
listen = "127.0.0.1:0"
root = "site"
state = "state"
threads = $threads
TOML
"$vokhost" render /card.html --config "$work/vokhost.toml" >"$work/static/card.html"
grep -q "<strong>Yes</strong>" "$work/static/card.html" || { echo "render failed"; exit 1; }

"$vokhost" serve --config "$work/vokhost.toml" >"$work/vokhost.out" 2>"$work/vokhost.err" &
pids+=($!)
for _ in $(seq 50); do grep -q "http://" "$work/vokhost.out" 2>/dev/null && break; sleep 0.1; done
vport=$(sed -n 's/.*http:\/\/127.0.0.1:\([0-9]*\)\/.*/\1/p' "$work/vokhost.out")
[ -n "$vport" ] || { cat "$work/vokhost.err"; exit 1; }

nport=$((20000 + RANDOM % 20000))
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log $work/nginx/logs/access.log combined;
  types { text/html html; }
  default_type text/html;
  charset utf-8;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$nport;
    root $work/static;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
pids+=($!)
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nport/card.html" >/dev/null && break; sleep 0.1; done

cmp <(curl -s "http://127.0.0.1:$vport/card.html") "$work/static/card.html" ||
  { echo "the two servers answer differently"; exit 1; }

run() {  # run NAME URL: prints "NAME req/s p50 p90 p99" from wrk --latency
  local out
  out=$(wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" --latency "$2")
  local rps p50 p90 p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p90=$(awk '$1 == "90%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-8s %12s req/s   p50 %8s   p90 %8s   p99 %8s\n' "$1" "$rps" "$p50" "$p90" "$p99"
  echo "$rps" >"$work/$1.rps"
}

echo "wrk: ${seconds}s, $connections connections, $wrk_threads threads; servers: $threads threads/workers"
run vokhost "http://127.0.0.1:$vport/card.html"
run nginx "http://127.0.0.1:$nport/card.html"
awk -v v="$(cat "$work/vokhost.rps")" -v n="$(cat "$work/nginx.rps")" \
  'BEGIN { printf "ratio vokhost/nginx: %.2f (goal >= 0.70)\n", v / n }'
