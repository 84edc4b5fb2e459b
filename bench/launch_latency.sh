#!/usr/bin/env bash
# What the user waits for, with the real runtime (assembled in build/wine-runtime),
# measured side by side in one run on a private Xvfb display. One X
# connection stays open for the whole run and stamps every window mapped
# (a client polling with new connections would make Xvfb reset at each
# disconnect and inflate the figures). Each figure is the median of RUNS
# (default 7); the runs of plain Wine and of the service alternate.
#
#   cold launch -> window   plain `wine panel.exe` on a copy of the panel's
#                           prefix, outside the service and the sandbox, against
#                           `kstctl launch` (sandbox, nested display, the
#                           panel's own network) and against the service
#                           on a host without the sandbox (its program hidden,
#                           --allow-unsandboxed: no nested display or network;
#                           the launcher as it was before the sandbox).
#                           Goals: launch <= 1.1x plain Wine; the sandbox
#                           adds <= 10 %.
#   warm click -> window    `kstctl launch --warm` (Wine made ready while the
#                           trust sheet is read): from the "open" line to the
#                           window. Goal <= 500 ms.
#   reopen -> window        the same for a session made ready the moment the
#                           previous panel closed, opened as soon as Wine's
#                           desktop runs.
#   nested X server CPU     while the panel idles in its window, IDLE_SECONDS (10).
#   doctor vs openssl       `kstctl doctor` (full verification) against
#                           `openssl dgst -sha256` over the same bytes in one
#                           file. Goal <= 0.6.
#   first set-up            bench/first_setup.sh: `kstctl setup` against plain
#                           `wineboot --init`. Goal <= 1.1.
# Where the host cannot run 32-bit programs the panel's 64-bit twin runs with
# the test build of the service (tests/support/real-wine-panel.sh; from
# build/ci, the build with tests).
source "$(dirname "$0")/common.sh"
bench_build

real_runtime_session launch-latency
global=(--state-root "$work/state" --runtime-root "$runtime/wine" --runtime-manifest "$runtime/runtime-manifest.json")
source "$repo/tests/support/real-wine-panel.sh"
choose_real_wine_panel "$build" "$runtime/wine" "$repo/build/ci"
kstctl=$real_wine_service
start_xvfb
runs=${RUNS:-7}

# The watcher: one line per window mapped on the display, milliseconds since the epoch.
maps="$work/maps"
python3 -u -c '
import subprocess, sys, time
xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], stdout=subprocess.PIPE, text=True, bufsize=1)
for line in xev.stdout:
    if line.startswith("MapNotify"):
        print(int(time.time() * 1000), flush=True)
' >"$maps" &
watcher_pid=$!
trap 'kill "$watcher_pid" 2>/dev/null || true; end_real_runtime_session' EXIT
# Milliseconds from BEGAN to the first window mapped at or after it.
map_after() {
  local began=$1 deadline=$((SECONDS + 120)) stamp
  while ((SECONDS < deadline)); do
    while read -r stamp; do
      ((stamp >= began)) && { echo $((stamp - began)); return 0; }
    done <"$maps"
    sleep 0.002
  done
  echo "no window was mapped within 120 s" >&2
  exit 1
}

mkdir -p "$work/source"
cp "$real_wine_panel" "$work/source/panel.exe"
panel="$work/source/panel.exe"
digest=$(sha256sum "$panel" | cut -d' ' -f1)
"$kstctl" "${global[@]}" prepare "$panel" --trust "$digest" | grep -q '"ok":true' || { echo "prepare failed"; exit 1; }
prefix="$work/state/prefixes/$digest"

# Plain Wine: a copy of the panel's prefix with the panel on drive C, the
# runtime's own programs, the variables Wine needs and the user's display.
plain_prefix="$work/plain-prefix"
cp -a "$prefix/." "$plain_prefix/"
chmod -R u+w "$plain_prefix"
cp "$panel" "$plain_prefix/drive_c/panel.exe"
plain_wine() {
  env -i WINEPREFIX="$plain_prefix" WINEDEBUG=-all HOME="$work" DISPLAY="$DISPLAY" PATH="$runtime/wine/bin:/usr/bin:/bin" \
    "$runtime/wine/bin/$1" "${@:2}"
}

# Ends the running launch as "Close Panel" does; it must answer panel_closed.
# A service started through no_sandbox is the sandbox program's child.
close_launch() {
  local service=$service_pid
  [[ ${1:-} == wrapped ]] && service=$(pgrep -P "$service_pid")
  kill -TERM "$service"
  wait "$service_pid" || true
  service_pid=
  grep -q '"code":"panel_closed"' "$work/response" || { echo "launch did not answer panel_closed: $(cat "$work/response")"; exit 1; }
}

# A warm launch waiting on the pipe $work/requests until Wine's desktop runs.
start_warm() {
  rm -f "$work/requests"
  mkfifo "$work/requests"
  "$kstctl" "${global[@]}" launch "$panel" --wait --warm <"$work/requests" >"$work/response" &
  service_pid=$!
  exec 7>"$work/requests"
  await prefix_process "$prefix" explorer.exe
}
open_warm() {
  echo open >&7
  exec 7>&-
}

# A host without the sandbox: the service runs where its sandbox program
# cannot be started, so that --allow-unsandboxed runs Wine without it.
no_sandbox=(bwrap --dev-bind / / --ro-bind /dev/null /usr/bin/bwrap --)
plain=() service=() unsandboxed=() warm=() reopen=()
for ((run = 1; run <= runs; run++)); do
  began=$(now_ms)
  plain_wine wine 'C:\panel.exe' >/dev/null 2>&1 &
  plain_pid=$!
  plain+=("$(map_after "$began")")
  plain_wine wineserver -k || true
  wait "$plain_pid" || true
  plain_wine wineserver -w || true

  began=$(now_ms)
  "$kstctl" "${global[@]}" launch "$panel" --wait >"$work/response" &
  service_pid=$!
  service+=("$(map_after "$began")")
  if ((run == runs)); then
    server=$(nested_server) || { echo "no nested X server found"; exit 1; }
    idle=${IDLE_SECONDS:-10}
    before=$(cpu_seconds "$server")
    sleep "$idle"
    idle_cpu=$(python3 -c "print(f'{($(cpu_seconds "$server") - $before) / $idle * 100:.2f}')")
  fi
  close_launch

  began=$(now_ms)
  "${no_sandbox[@]}" "$kstctl" "${global[@]}" --allow-unsandboxed launch "$panel" --wait >"$work/response" &
  service_pid=$!
  unsandboxed+=("$(map_after "$began")")
  close_launch wrapped

  start_warm
  began=$(now_ms)
  open_warm
  warm+=("$(map_after "$began")")
  close_launch
  # The application makes the next session ready as soon as the panel closed.
  start_warm
  began=$(now_ms)
  open_warm
  reopen+=("$(map_after "$began")")
  close_launch
  if prefix_process "$prefix"; then echo "a Wine process of the prefix outlived the launch"; exit 1; fi
done

p=$(median "${plain[@]}") s=$(median "${service[@]}") u=$(median "${unsandboxed[@]}")
echo "runs: $runs each, alternating; milliseconds to the panel's window"
echo "cold, plain wine panel.exe:             median ${p}  [${plain[*]}]"
echo "cold, kstctl launch:                    median ${s}  [${service[*]}]  x plain Wine $(ratio "$s" "$p") (goal <= 1.1)"
echo "cold, kstctl launch without sandbox:    median ${u}  [${unsandboxed[*]}]  sandbox adds x$(ratio "$s" "$u") (goal <= 1.1)"
echo "warm click (open -> window):            median $(median "${warm[@]}")  [${warm[*]}]  (goal <= 500)"
echo "reopen (open -> window):                median $(median "${reopen[@]}")  [${reopen[*]}]"
echo "nested X server CPU while the panel idles, ${idle} s: ${idle_cpu} % of one core"

# Full verification against one core's hashing of the same bytes.
doctor="$kstctl ${global[*]} doctor"
$doctor | grep -q '"status":"verified"' || { echo "doctor did not verify the runtime"; exit 1; }
find "$runtime/wine" -type f -print0 | sort -z | xargs -0 cat >"$work/concatenated.bin"
ours=$(RUNS=${DOCTOR_RUNS:-5} mean_seconds "$doctor")
reference=$(RUNS=${DOCTOR_RUNS:-5} mean_seconds "openssl dgst -sha256 $work/concatenated.bin")
rm -f "$work/concatenated.bin"
echo "kstctl doctor ${ours} s, openssl dgst -sha256 (one file) ${reference} s: x$(ratio "$ours" "$reference") (goal <= 0.6)"

# The first set-up, in its own scratch folder.
kill "$watcher_pid" 2>/dev/null || true
RUNS=${SETUP_RUNS:-3} bash "$repo/bench/first_setup.sh"
