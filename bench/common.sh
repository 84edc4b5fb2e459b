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

# Milliseconds since the epoch, and the median of a list of numbers.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ratio() {
  python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.3f}")' "$1" "$2"
}

# Starts a private Xvfb (numbered by the server itself) and exports its DISPLAY;
# the caller ends "$xvfb_pid".
start_xvfb() {
  exec 3< <(Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>&1 >/dev/null 2>&1)
  xvfb_pid=$!
  local number
  read -r -t 30 number <&3 || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=:$number
}

# Whether a process of the prefix PREFIX runs; with a second argument, one
# whose command line contains it.
prefix_process() {
  local environ pid
  for environ in $(grep -lsaFx -z "WINEPREFIX=$1" /proc/[0-9]*/environ); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ -z ${2:-} ]] && return 0
    # The process may end between the two reads.
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$2" && return 0
  done
  return 1
}

# For the scripts that drive the service with the real runtime: a scratch
# folder $work (ended on exit with any service $service_pid and X server
# $xvfb_pid still running) and the runtime assembled in build/wine-runtime.
# NAME names the scratch folder.
real_runtime_session() {
  work=$(mktemp -d "/tmp/kst-bench-$1-XXXXXX")
  xvfb_pid=
  service_pid=
  trap end_real_runtime_session EXIT
  kstctl="$build/kstctl/kstctl"
  runtime="$repo/build/wine-runtime"
  "$repo/scripts/wine-runtime" --manifest-tool "$build/tools/kst-runtime-manifest" --output "$runtime"
}

end_real_runtime_session() {
  [[ -n $service_pid ]] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}

# Whether this host starts the runtime's 32-bit loader; on a kernel without
# 32-bit emulation no panel can run (the service refuses with no_32bit_support).
host_runs_32bit() {
  "$runtime/wine/bin/wine32" --version >/dev/null 2>&1
}
