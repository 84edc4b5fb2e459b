#!/usr/bin/env bash
# The first-use set-up with the real runtime (assembled in build/wine-runtime),
# warm cache, against what Wine itself needs for the same prefix: plain
#   WINEPREFIX=<new folder> wine wineboot --init; wineserver -w
# on the same runtime, alternating with
#   kstctl setup   on a new state root: the runtime verified in full (no
#                  record yet, as on a new account), Wine's initializer in
#                  the sandbox, its server stopped, the prefix hardened and
#                  renamed into place;
#   after doctor   the same where doctor has already run in the state
#                  folder (the application runs it at every start; on a new
#                  account there is no state folder yet, and doctor creates
#                  none), so the runtime check compares files with the record
#                  doctor left instead of hashing 1.2 GB.
# Median of RUNS of each (default 3) and the ratios. Goal: <= 1.1.
# With --tiny both sides run the tests' fake Wine once: a check that the
# script works, whose timings mean nothing.
source "$(dirname "$0")/common.sh"
bench_build

if [[ ${BENCH_TINY:-} == 1 ]]; then
  work=$(mktemp -d /tmp/kst-bench-first-setup-XXXXXX)
  trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
  runtime="$work/runtime"
  fake_runtime "$runtime"
  kstctl="$build/kstctl/kstctl"
else
  real_runtime_session first-setup
fi
global=(--runtime-root "$runtime/wine" --runtime-manifest "$runtime/runtime-manifest.json")

# Milliseconds one run of COMMAND... takes; it must succeed.
# Each run writes a prefix of several hundred megabytes; the next one starts
# once those are on disk, or it would pay for its predecessor's writes.
timed_ms() {
  local began
  sync
  began=$(now_ms)
  "$@" >/dev/null 2>&1 || { echo "failed: $*"; exit 1; }
  echo $(($(now_ms) - began))
}
plain_wineboot() {
  WINEPREFIX="$1" HOME="$work" WINEDEBUG=-all DISPLAY= "$runtime/wine/bin/wine" wineboot --init &&
    WINEPREFIX="$1" HOME="$work" "$runtime/wine/bin/wineserver" -w
}
service_setup() {
  "$kstctl" --state-root "$1" "${global[@]}" setup | grep -q '"code":"setup_complete"'
}

plain=() fresh=() after_doctor=()
for ((run = 1; run <= ${RUNS:-3}; run++)); do
  plain+=("$(timed_ms plain_wineboot "$work/plain-$run")")
  fresh+=("$(timed_ms service_setup "$work/fresh-$run")")
  mkdir -p -m 700 "$work/doctor-$run" "$work/doctor-$run/state"
  "$kstctl" --state-root "$work/doctor-$run" "${global[@]}" doctor >/dev/null
  [[ -f $work/doctor-$run/state/runtime-verification ]] || { echo "doctor left no verification record"; exit 1; }
  after_doctor+=("$(timed_ms service_setup "$work/doctor-$run")")
  chmod -R u+w "$work"/*-"$run"
  rm -rf "$work/plain-$run" "$work/fresh-$run" "$work/doctor-$run"
done
p=$(median "${plain[@]}") f=$(median "${fresh[@]}") d=$(median "${after_doctor[@]}")
echo "plain wineboot --init + wineserver -w:  median ${p} ms (${plain[*]})"
echo "kstctl setup, new state root:           median ${f} ms (${fresh[*]})  ratio $(ratio "$f" "$p")"
echo "kstctl setup, after doctor:             median ${d} ms (${after_doctor[*]})  ratio $(ratio "$d" "$p")"
echo "goal: ratio <= 1.1"
