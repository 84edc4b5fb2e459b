#!/usr/bin/env bash
# The real runtime (Debian's Wine, assembled by scripts/wine-runtime), warm cache:
#  1. `kstctl doctor` against `openssl dgst -sha256` over the same bytes (every
#     regular file of the tree concatenated into one file), side by side.
#     Goal: ratio <= 1.0.
#  2. `kstctl launch` of the sample panel on a private Xvfb display, from the
#     start of the command to the panel's window mapped (found through the X
#     server), median of RUNS launches (default 5), broken down into
#       service checks  launch start -> the first Wine process of the prefix
#                       (runtime verification, trust, hardening, staging,
#                       the 32-bit probe; doctor's time is printed beside it)
#       Wine start      -> the panel's own process exists
#       panel           -> its window is mapped
#     Each launch is closed with SIGTERM and must answer "panel_closed".
source "$(dirname "$0")/common.sh"
bench_build

real_runtime_session real
global=(--state-root "$work/state" --runtime-root "$runtime/wine" --runtime-manifest "$runtime/runtime-manifest.json")

# 1. Doctor against openssl over the same bytes.
doctor="$kstctl ${global[*]} doctor"
$doctor | grep -q '"status":"verified"' || { echo "doctor did not verify the runtime"; exit 1; }
find "$runtime/wine" -type f -print0 | sort -z | xargs -0 cat >"$work/concatenated.bin"
bytes=$(stat -c %s "$work/concatenated.bin")
files=$(find "$runtime/wine" -type f | wc -l)
ours=$(RUNS=${DOCTOR_RUNS:-5} mean_seconds "$doctor")
reference=$(RUNS=${DOCTOR_RUNS:-5} mean_seconds "openssl dgst -sha256 $work/concatenated.bin")
rm -f "$work/concatenated.bin"
echo "runtime: ${bytes} bytes in ${files} files"
echo "kstctl doctor:                 ${ours} s"
echo "openssl dgst -sha256 (1 file): ${reference} s"
echo "ratio (goal <= 1.0):           $(ratio "$ours" "$reference")"

# 2. Launch to the panel's window.
if ! host_runs_32bit; then
  echo "launch: not measured, this host cannot run 32-bit programs, so no panel can run here"
  exit 0
fi
start_xvfb

mkdir -p "$work/source"
cp "$repo/tests/data/panels/valid.exe" "$work/source/panel.exe"
digest=$(sha256sum "$work/source/panel.exe" | cut -d' ' -f1)
"$kstctl" "${global[@]}" prepare "$work/source/panel.exe" --trust "$digest" | grep -q '"ok":true' ||
  { echo "prepare failed"; exit 1; }

prefix="$work/state/prefix"

checks=() wine=() panel=() total=()
for ((run = 1; run <= ${RUNS:-5}; run++)); do
  began=$(now_ms)
  "$kstctl" "${global[@]}" launch "$work/source/panel.exe" --wait >"$work/response" &
  service_pid=$!
  until prefix_process "$prefix"; do sleep 0.005; done
  wine_started=$(now_ms)
  until prefix_process "$prefix" panel.exe; do sleep 0.005; done
  panel_started=$(now_ms)
  until xdotool search --maxdepth 1 --onlyvisible --name '^Test panel$' >/dev/null 2>&1; do sleep 0.02; done
  mapped=$(now_ms)
  kill -TERM "$service_pid"
  wait "$service_pid"
  service_pid=
  grep -q '"code":"panel_closed"' "$work/response" || { echo "launch did not answer panel_closed"; exit 1; }
  if prefix_process "$prefix"; then echo "a Wine process of the prefix outlived the launch"; exit 1; fi
  checks+=($((wine_started - began)))
  wine+=($((panel_started - wine_started)))
  panel+=($((mapped - panel_started)))
  total+=($((mapped - began)))
done

doctor_ms=$(python3 -c "print(round(float('$ours') * 1000))")
echo "launch -> panel window mapped, median of ${RUNS:-5} (ms): $(median "${total[@]}")  [runs: ${total[*]}]"
echo "  service checks (launch start -> first Wine process): $(median "${checks[@]}")  (doctor alone: ${doctor_ms})"
echo "  Wine start (-> the panel's process):                 $(median "${wine[@]}")"
echo "  panel (-> its window mapped):                        $(median "${panel[@]}")"
