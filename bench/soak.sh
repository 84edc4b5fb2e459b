#!/usr/bin/env bash
# Soak: CYCLES (default 50) launch/close cycles of the sample panel with the
# real runtime (Debian's Wine on a private Xvfb display), then as many with
# the development simulator. Each cycle waits until the panel runs (its
# window for real Wine, its process for the simulator), closes it with
# SIGTERM and needs the answer "panel_closed" (or "panel_exited"). After all
# cycles of a runtime: no Wine process of the prefix is alive, the prefix
# maps only c:, and the trust store is byte for byte what prepare left.
# Prints the time per cycle (median and slowest). On a host that cannot run
# 32-bit programs the real cycles run the panel's 64-bit twin with the test
# build of the service (tests/support/real-wine-panel.sh; from build/ci, the
# build with tests), with a line saying so.
source "$(dirname "$0")/common.sh"
bench_build

cycles=${CYCLES:-50}
real_runtime_session soak
start_xvfb

# The development simulator: the fake Wine of the tests as a release.
fake_runtime "$work/simulator"

source "$repo/tests/support/real-wine-panel.sh"
choose_real_wine_panel "$build" "$runtime/wine" "$repo/build/ci"
mkdir -p "$work/source"
cp "$real_wine_panel" "$work/source/real.exe"
cp "$repo/tests/data/panels/valid.exe" "$work/source/simulator.exe"

# soak NAME RELEASE_DIR SERVICE: the cycles with one runtime and their checks.
soak() {
  local name=$1 release=$2 kstctl=$3 state="$work/state-$1" panel="$work/source/$1.exe" digest
  digest=$(sha256sum "$panel" | cut -d' ' -f1)
  local global=(--state-root "$state" --runtime-root "$release/wine" --runtime-manifest "$release/runtime-manifest.json")
  local prefix="$state/prefixes/$digest" times=() began code
  "$kstctl" "${global[@]}" prepare "$panel" --trust "$digest" | grep -q '"ok":true' ||
    { echo "$name: prepare failed"; return 1; }
  local store
  store=$(sha256sum "$state/trust/trusted-panels.json")
  for ((cycle = 1; cycle <= cycles; cycle++)); do
    began=$(now_ms)
    "$kstctl" "${global[@]}" launch "$panel" --wait >"$work/response" &
    service_pid=$!
    # Until the panel runs; a service that ends first has answered already.
    while kill -0 "$service_pid" 2>/dev/null; do
      if [[ $name == real ]]; then
        panel_window_shown && break
        sleep 0.02
      else
        prefix_process "$prefix" sleep && break
        sleep 0.005
      fi
    done
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" || true
    service_pid=
    code=$(grep -o '"code":"[a-z_]*"' "$work/response" | head -n 1)
    if [[ $code != '"code":"panel_closed"' && $code != '"code":"panel_exited"' ]]; then
      echo "$name: cycle $cycle answered $(cat "$work/response")"
      return 1
    fi
    times+=($(($(now_ms) - began)))
  done
  if prefix_process "$prefix"; then echo "$name: a Wine process of the prefix is still alive"; return 1; fi
  [[ $(ls "$prefix/dosdevices") == c: ]] || { echo "$name: the prefix maps more than c:"; return 1; }
  [[ $(sha256sum "$state/trust/trusted-panels.json") == "$store" ]] || { echo "$name: the trust store changed"; return 1; }
  local slowest
  slowest=$(printf '%s\n' "${times[@]}" | sort -n | tail -n 1)
  echo "$name: $cycles cycles, all closed; per cycle median $(median "${times[@]}") ms, slowest $slowest ms"
}

soak real "$runtime" "$real_wine_service"
soak simulator "$work/simulator" "$kstctl"
