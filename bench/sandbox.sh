#!/usr/bin/env bash
# Measures what the Wine sandbox costs a launch, with the sandbox and on a
# host without it (the service started inside a bubblewrap that hides
# /usr/bin/bwrap, with --allow-unsandboxed), interleaved, RUNS times each:
#   real Wine   the whole "kstctl launch" of the escape probe (a 32-bit
#               program that starts, writes its report and exits), from start
#               to answer, with the runtime of build/wine-runtime
#   fake Wine   from starting "kstctl launch" to the fake panel's start
# Goal: at most 10 % slower with the sandbox.
# usage: bench/sandbox.sh [BUILD_DIR]   (default build/ci; needs its tests built)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/ci}
runs=${RUNS:-5}
work=$(mktemp -d /tmp/kst-bench-sandbox-XXXXXX)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
kstctl="$build/kstctl/kstctl"
# A launch needs a display, even for the probe that draws nothing: a private one.
source "$repo/bench/common.sh"
build=${1:-$repo/build/ci}
start_xvfb

# fake runtime
mkdir -p "$work/fake/wine"
cp -r "$repo/tests/support/fake-wine/." "$work/fake/wine/"
"$build/tools/kst-runtime-manifest" --root "$work/fake/wine" --provider-id bench-fake-wine --provider-version 11.0 --wine bin/wine \
  --wineserver bin/wineserver --output "$work/fake/runtime-manifest.json" >/dev/null
mkdir -p "$work/fake/state/state/sandbox-home/fake-wine"
echo "exit 0" >"$work/fake/state/state/sandbox-home/fake-wine/panel.mode"
cp "$repo/tests/data/panels/valid.exe" "$work/fake/panel.exe"

# real runtime, escape probe as the panel
real="$repo/build/wine-runtime"
cp "$build/tests/escape_probe.exe" "$work/probe.exe"
mkdir -p "$work/real"

prepare() {  # ROOT RUNTIME MANIFEST PANEL
  local digest
  digest=$(sha256sum "$4" | cut -d' ' -f1)
  "$kstctl" --state-root "$1" --runtime-root "$2" --runtime-manifest "$3" prepare "$4" --trust "$digest" |
    grep -q '"ok":true' || { echo "prepare failed"; exit 1; }
}
prepare "$work/fake/state" "$work/fake/wine" "$work/fake/runtime-manifest.json" "$work/fake/panel.exe"
prepare "$work/real/state" "$real/wine" "$real/runtime-manifest.json" "$work/probe.exe"
mkdir -p "$work/real/state/prefix/drive_c/probe"
: >"$work/real/state/prefix/drive_c/probe/targets.txt"

python3 - "$runs" "$kstctl" "$work" "$real" <<'PY'
import os, statistics, subprocess, sys, time
runs, kstctl, work, real = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
hide = ["bwrap", "--dev-bind", "/", "/", "--ro-bind", "/dev/null", "/usr/bin/bwrap", "--"]

def launch(root, runtime, manifest, panel, sandboxed):
    argv = [kstctl] + ([] if sandboxed else ["--allow-unsandboxed"]) + [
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
                            f"{work}/probe.exe", sandboxed)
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
