# Shared by the benchmark scripts: builds the bench preset once and offers
# helpers for side-by-side timing.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"

# BENCH_TINY=1 (bench/run-all --tiny, which the test suite runs): one run on
# tiny inputs with the programs of the ci build, so that a script that stops
# working fails the suite. Its timings mean nothing.
if [[ ${BENCH_TINY:-} == 1 ]]; then
  build=${BENCH_BUILD:-$repo/build/ci}
  export RUNS=1 ROUNDS=1 WARMUP=0 SIZE_MIB=4 TREE_MIB=8 SMALL_ENTRIES=1000 CYCLES=2 DOCTOR_RUNS=1 SMALL_RUNS=1 MIN_TIME=0.01 IDLE_SECONDS=1
fi

bench_build() {
  [[ ${BENCH_TINY:-} == 1 ]] && return 0
  (cd "$repo" && cmake --preset bench >/dev/null && cmake --build "$build" -j "$(nproc)" >/dev/null)
}

# The title of the window a running panel shows on the user's display: its
# own display's window, named with the panel's product name.
panel_window_title='RTI Virtual Panel'
panel_window_shown() {
  xdotool search --maxdepth 1 --onlyvisible --name "^${panel_window_title}\$" >/dev/null 2>&1
}

# fake_runtime DIR: the fake Wine of the tests as a runtime release, DIR/wine
# with DIR/runtime-manifest.json. When DIR/wine already holds a generated
# tree, only the fake programs are added to it.
fake_runtime() {
  local fake="$repo/tests/support/fake-wine"
  if [[ -d $1/wine ]]; then
    mkdir -p "$1/wine/bin" "$1/wine/lib"
    cp "$fake/bin/wine" "$fake/bin/wine32" "$fake/bin/wineserver" "$1/wine/bin/"
    cp "$fake/lib/common.sh" "$1/wine/lib/"
  else
    mkdir -p "$1"
    cp -a "$fake" "$1/wine"
  fi
  "$build/tools/kst-runtime-manifest" --root "$1/wine" --provider-id bench-fake-wine --provider-version "$("$build/tools/kst-runtime-manifest" --release-version)" \
    --wine bin/wine --wineserver bin/wineserver --output "$1/runtime-manifest.json" >/dev/null
}

# The fake panel's control folder below a state root: it reads panel.mode
# there and records its start and end.
fake_control() { echo "$1/state/sandbox-home/fake-wine"; }

# Mean wall time in seconds of a command, from hyperfine's JSON export.
mean_seconds() {
  local json
  json=$(mktemp)
  hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-10}" --export-json "$json" --style none "$@" >/dev/null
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
  python3 -c 'import sys; b = float(sys.argv[2]); print(f"{float(sys.argv[1]) / b:.3f}" if b else "n/a")' "$1" "$2"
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

# Runs COMMAND... until it succeeds, at most 120 s; then ends the script with
# what it waited for, so a benchmark never waits for ever.
await() {
  local deadline=$((SECONDS + 120))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "gave up after 120 s waiting for: $*"
      exit 1
    fi
    sleep 0.005
  done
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

# CPU seconds process PID has used so far (user and system).
cpu_seconds() {
  python3 -c 'import os,sys; f=open(f"/proc/{sys.argv[1]}/stat").read().rsplit(")",1)[1].split()
print((int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK"))' "$1"
}
# The nested X server of the state root $work/state's display (not the sandbox program around it).
nested_server() {
  local pid
  for pid in $(pgrep -f "$work/state/state/display" || true); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */Xephyr ]] && { echo "$pid"; return 0; }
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
