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
#     and when the service reported the window shown (--ready-fd; the
#     application says "Panel running" then). Each launch is closed with
#     SIGTERM and must answer "panel_closed".
#  3. The nested X server's CPU while the panel idles in its window, over
#     IDLE_SECONDS (default 10) of the last launch.
#     Where the host cannot run 32-bit programs the launches run the panel's
#     64-bit twin with the test build of the service (real-wine-panel.sh; it
#     comes from build/ci, the build with tests), and the breakdown has no
#     32-bit probe.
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
source "$repo/tests/support/real-wine-panel.sh"
choose_real_wine_panel "$build" "$runtime/wine" "$repo/build/ci"
kstctl=$real_wine_service
start_xvfb

mkdir -p "$work/source"
cp "$real_wine_panel" "$work/source/panel.exe"
digest=$(sha256sum "$work/source/panel.exe" | cut -d' ' -f1)
"$kstctl" "${global[@]}" prepare "$work/source/panel.exe" --trust "$digest" | grep -q '"ok":true' ||
  { echo "prepare failed"; exit 1; }

prefix="$work/state/prefixes/$digest"

mkfifo "$work/notice"
checks=() wine=() panel=() total=() shown=()
for ((run = 1; run <= ${RUNS:-5}; run++)); do
  rm -f "$work/notice.at"
  # The service writes one line to the pipe once the window is on the screen.
  (read -r _ <"$work/notice" && now_ms >"$work/notice.at") &
  began=$(now_ms)
  "$kstctl" "${global[@]}" launch "$work/source/panel.exe" --wait --ready-fd 5 >"$work/response" 5>"$work/notice" &
  service_pid=$!
  await prefix_process "$prefix"
  wine_started=$(now_ms)
  await prefix_process "$prefix" panel.exe
  panel_started=$(now_ms)
  await panel_window_shown
  mapped=$(now_ms)
  until [[ -s $work/notice.at ]]; do
    kill -0 "$service_pid" 2>/dev/null || { echo "the service never reported the window shown"; exit 1; }
    sleep 0.01
  done
  shown+=($(($(cat "$work/notice.at") - began)))
  if ((run == ${RUNS:-5})); then
    server=$(nested_server) || { echo "no nested X server found"; exit 1; }
    idle=${IDLE_SECONDS:-10}
    before=$(cpu_seconds "$server")
    sleep "$idle"
    after=$(cpu_seconds "$server")
    idle_cpu=$(python3 -c "print(f'{($after - $before) / $idle * 100:.2f}')")
  fi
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
echo "launch -> service reports the window shown, median (ms): $(median "${shown[@]}")  [runs: ${shown[*]}]"
echo "nested X server CPU while the panel idles, ${idle} s: ${idle_cpu} % of one core"
