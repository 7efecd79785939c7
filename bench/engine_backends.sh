#!/usr/bin/env bash
# Runs the engine benchmark on the embedded store and on a temporary
# PostgreSQL through ODBC (scripts/with-postgres), and prints the two side by
# side (real time per iteration). Not a test.
#
#   bench/engine_backends.sh [ENGINE_BENCH] [BENCHMARK-ARGS...]
#
# ENGINE_BENCH defaults to build/bench/bench/engine_bench (configure with
# -DQV_BUILD_BENCH=ON and build the target engine_bench).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$repo/build/bench/bench/engine_bench}
[ $# -gt 0 ] && shift
[ -x "$bench" ] || { echo "engine_backends: no benchmark binary at $bench" >&2; exit 1; }

out=$(mktemp -d /tmp/vokhost-engine-backends.XXXXXX)
trap 'rm -rf "$out"' EXIT
# run NAME COMMAND...: runs the benchmark, showing its output only if it fails.
run() {
  local name=$1; shift
  "$@" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1 ||
    { cat "$out/$name.log" >&2; exit 1; }
}
run sqlite env -u VOKHOST_PG_CONNECTION "$bench" "$@"
run postgres "$repo/scripts/with-postgres" "$bench" "$@"

python3 - "$out/sqlite.json" "$out/postgres.json" <<'PY'
import json, sys

def load(path):
    with open(path) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}

sqlite, postgres = load(sys.argv[1]), load(sys.argv[2])
width = max(len(name) for name in sqlite) + 2
print(f"{'benchmark':<{width}}{'SQLite':>14}{'PostgreSQL':>14}")
for name, row in sqlite.items():
    other = postgres.get(name)
    unit = row["time_unit"]
    left = f"{row['real_time']:.1f} {unit}"
    right = f"{other['real_time']:.1f} {unit}" if other else "-"
    print(f"{name:<{width}}{left:>14}{right:>14}")
PY
