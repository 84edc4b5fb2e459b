#!/usr/bin/env bash
# Measures what the Wine sandbox costs a launch, with the sandbox and on a
# host without it (the service started inside a bubblewrap that hides
# /usr/bin/bwrap, with --allow-unsandboxed), interleaved, RUNS times each:
#   real Wine   the whole "kstctl launch" of the escape probe (a 32-bit
#               program that starts, writes its report and exits), from start
#               to answer, with the runtime of build/wine-runtime; where the
#               host cannot run 32-bit programs, the probe's 64-bit twin with
#               the test build of the service (tests/support/real-wine-panel.sh)
#   fake Wine   from starting "kstctl launch" to the fake panel's start
# Goal: at most 10 % slower with the sandbox.
# usage: bench/sandbox.sh [BUILD_DIR]   (default build/ci; needs its tests built)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/ci}
work=$(mktemp -d /tmp/kst-bench-sandbox-XXXXXX)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
kstctl="$build/kstctl/kstctl"
# A launch needs a display, even for the probe that draws nothing: a private one.
source "$repo/bench/common.sh"
build=${1:-$repo/build/ci}
runs=${RUNS:-5}
start_xvfb

# fake runtime
fake_runtime "$work/fake"
mkdir -p "$(fake_control "$work/fake/state")"
echo "exit 0" >"$(fake_control "$work/fake/state")/panel.mode"
cp "$repo/tests/data/panels/valid.exe" "$work/fake/panel.exe"

# real runtime, escape probe as the panel
real="$repo/build/wine-runtime"
source "$repo/tests/support/real-wine-panel.sh"
choose_real_wine_panel "$build" "$real/wine"
cp "$real_wine_probe" "$work/probe.exe"
mkdir -p "$work/real"

prepare() {  # SERVICE ROOT RUNTIME MANIFEST PANEL
  local digest
  digest=$(sha256sum "$5" | cut -d' ' -f1)
  "$1" --state-root "$2" --runtime-root "$3" --runtime-manifest "$4" prepare "$5" --trust "$digest" |
    grep -q '"ok":true' || { echo "prepare failed"; exit 1; }
}
prepare "$kstctl" "$work/fake/state" "$work/fake/wine" "$work/fake/runtime-manifest.json" "$work/fake/panel.exe"
prepare "$real_wine_service" "$work/real/state" "$real/wine" "$real/runtime-manifest.json" "$work/probe.exe"
# The probe runs in a prefix of its own, where it finds its (empty) orders.
probe_prefix="$work/real/state/prefixes/$(sha256sum "$work/probe.exe" | cut -d' ' -f1)"
mkdir -p "$probe_prefix/drive_c/probe"
: >"$probe_prefix/drive_c/probe/targets.txt"

python3 - "$runs" "$kstctl" "$work" "$real" "$real_wine_service" <<'PY'
import os, statistics, subprocess, sys, time
runs, kstctl, work, real, real_kstctl = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
hide = ["bwrap", "--dev-bind", "/", "/", "--ro-bind", "/dev/null", "/usr/bin/bwrap", "--"]

def launch(root, runtime, manifest, panel, sandboxed, service=kstctl):
    argv = [service] + ([] if sandboxed else ["--allow-unsandboxed"]) + [
        "--state-root", root, "--runtime-root", runtime, "--runtime-manifest", manifest,
        "launch", panel, "--wait"]
    if not sandboxed:
        argv = hide + argv
    started = time.time_ns()
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    ended = time.time_ns()
    if '"panel_exited"' not in out:
        sys.exit("launch failed: " + out)
    return started, ended

def fake(sandboxed):
    started, _ = launch(f"{work}/fake/state", f"{work}/fake/wine", f"{work}/fake/runtime-manifest.json",
                        f"{work}/fake/panel.exe", sandboxed)
    with open(f"{work}/fake/state/state/sandbox-home/fake-wine/panel.started") as f:
        return (int(f.read()) - started) / 1e6

def real_wine(sandboxed):
    started, ended = launch(f"{work}/real/state", f"{real}/wine", f"{real}/runtime-manifest.json",
                            f"{work}/probe.exe", sandboxed, real_kstctl)
    return (ended - started) / 1e6

for name, measure in (("real Wine, whole launch", real_wine), ("fake Wine, launch to panel start", fake)):
    measure(True)  # warm-up
    with_sandbox, without = [], []
    for _ in range(runs):  # interleaved, so load changes hit both alike
        with_sandbox.append(measure(True))
        without.append(measure(False))
    a, b = statistics.median(with_sandbox), statistics.median(without)
    print(f"{name}, median of {runs}: with sandbox {a:.1f} ms, without {b:.1f} ms, ratio {a / b:.3f}")
PY
