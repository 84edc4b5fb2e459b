# Shared by the benchmark scripts: builds the bench preset once and offers
# helpers for side-by-side timing.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"

bench_build() {
  (cd "$repo" && cmake --preset bench >/dev/null && cmake --build "$build" -j "$(nproc)" >/dev/null)
}

# Mean wall time in seconds of a command, from hyperfine's JSON export.
mean_seconds() {
  local json
  json=$(mktemp)
  hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$json" --style none "$@" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"
  rm -f "$json"
}

# Peak resident set size in KiB of one run of a command.
peak_rss_kib() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

ratio() {
  python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.3f}")' "$1" "$2"
}
