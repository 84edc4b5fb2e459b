#!/usr/bin/env bash
# Launch supervision with the fake Wine runtime, warm cache:
#  1. Launch overhead for a 64 MiB panel on the ~1 GiB Wine-shaped runtime tree
#     of the runtime benchmark: `kstctl launch` start to the fake Wine
#     program's start, and the panel's exit to the response. The second is
#     printed beside the time the two wineserver calls take on their own;
#     goal: exit to response minus the wineserver calls < 150 ms (the
#     supervision polls every 100 ms).
#  2. Close latency: SIGTERM to the response, with the fake (instant)
#     wineserver. Goal < 250 ms.
# RUNS sets the number of launches per measurement (default 10); TREE_MIB the tree size.
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d /tmp/kst-bench-launch-XXXXXX)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
kstctl="$build/kstctl/kstctl"

# The Wine-shaped tree with the fake runtime's programs in place of Wine's.
"$build/bench/runtime_tree" wine "$work/wine" "${TREE_MIB:-1024}"
fake_runtime "$work"

# A 64 MiB panel (SIZE_MIB): the accepted test panel followed by zeros.
mkdir -p "$work/source" "$(fake_control "$work/state")"
cp "$repo/tests/data/panels/valid.exe" "$work/source/panel.exe"
chmod u+w "$work/source/panel.exe"
truncate -s "${SIZE_MIB:-64}M" "$work/source/panel.exe"
digest=$(sha256sum "$work/source/panel.exe" | cut -d' ' -f1)

# The fake runtime draws nothing, but a launch shows the panel on a display
# of its own inside the user's: a private one.
start_xvfb
global=(--state-root "$work/state" --runtime-root "$work/wine" --runtime-manifest "$work/runtime-manifest.json")
"$kstctl" "${global[@]}" prepare "$work/source/panel.exe" --trust "$digest" | grep -q '"ok":true' ||
  { echo "prepare failed"; exit 1; }

python3 - "$kstctl" "$work" "${RUNS:-10}" "$digest" "${global[@]}" <<'PY'
import os, signal, statistics, subprocess, sys, time

kstctl, work, runs, digest, global_args = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
# The panel runs in a prefix of its own.
prefix = os.path.join(work, "state/prefixes", digest)
control = os.path.join(work, "state/state/sandbox-home/fake-wine")
launch = [kstctl, *global_args, "launch", os.path.join(work, "source/panel.exe"), "--wait"]
server = os.path.join(work, "wine/bin/wineserver")
server_env = {"WINEPREFIX": prefix, "HOME": os.path.join(work, "state/state/sandbox-home"), "PATH": "/usr/bin:/bin"}

def stamp(name):
    with open(os.path.join(control, name)) as f:
        return int(f.read())

def set_mode(mode):
    with open(os.path.join(control, "panel.mode"), "w") as f:
        f.write(mode + "\n")

def ms(ns):
    return ns / 1e6

def summary(values):
    return f"mean {statistics.mean(values):7.1f} ms, min {min(values):7.1f} ms, max {max(values):7.1f} ms"

# 1. Launch overhead.
set_mode("exit 0")
to_start, exit_to_response = [], []
for _ in range(runs):
    began = time.time_ns()
    out = subprocess.run(launch, capture_output=True, text=True).stdout
    answered = time.time_ns()
    assert '"code":"panel_exited"' in out, out
    to_start.append(ms(stamp("panel.started") - began))
    exit_to_response.append(ms(answered - stamp("panel.ended")))

server_calls = []
for _ in range(runs):
    began = time.time_ns()
    for request in ("-k", "-w"):
        subprocess.run([server, request], env=server_env, check=True)
    server_calls.append(ms(time.time_ns() - began))

beyond = statistics.mean(exit_to_response) - statistics.mean(server_calls)
print(f"launch start -> Wine start:        {summary(to_start)}")
print(f"panel exit -> response:            {summary(exit_to_response)}")
print(f"wineserver -k and -w on their own: {summary(server_calls)}")
print(f"exit -> response beyond them:      mean {beyond:7.1f} ms (goal < 150 ms)")

# 2. Close latency.
set_mode("sleep")
registry = os.path.join(prefix, ".fake-wine-processes")
latencies = []
for _ in range(runs):
    os.remove(os.path.join(control, "panel.started"))
    service = subprocess.Popen(launch, stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    while not (os.path.exists(os.path.join(control, "panel.started")) and os.listdir(registry)):
        assert time.monotonic() < deadline, "the panel did not start within 120 s"
        time.sleep(0.002)
    time.sleep(0.05)  # let the fake panel settle into its sleep
    began = time.time_ns()
    service.send_signal(signal.SIGTERM)
    out = service.stdout.readline()
    answered = time.time_ns()
    service.wait()
    assert '"code":"panel_closed"' in out, out
    latencies.append(ms(answered - began))
print(f"SIGTERM -> response (close):       {summary(latencies)} (goal < 250 ms)")
PY
