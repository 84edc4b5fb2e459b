#!/usr/bin/env bash
# Measures what the Wine sandbox costs a launch: the time from starting
# "kstctl launch" to the (fake) panel's start, with the sandbox and on a host
# without it (the service started inside a bubblewrap that hides
# /usr/bin/bwrap, with --allow-unsandboxed), side by side, RUNS times each.
# Goal: at most 10 % slower with the sandbox.
# usage: bench/sandbox.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/ci}
runs=${RUNS:-10}
work=$(mktemp -d /tmp/kst-bench-sandbox-XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
kstctl="$build/kstctl/kstctl"

mkdir -p "$work/wine"
cp -r "$repo/tests/support/fake-wine/." "$work/wine/"
"$build/tools/kst-runtime-manifest" --root "$work/wine" --provider-id bench-fake-wine --wine bin/wine \
  --wineserver bin/wineserver --output "$work/runtime-manifest.json" >/dev/null
control="$work/state/state/sandbox-home/fake-wine"
mkdir -p "$control"
panel="$repo/tests/data/panels/valid.exe"
digest=$(sha256sum "$panel" | cut -d' ' -f1)
global=(--state-root "$work/state" --runtime-root "$work/wine" --runtime-manifest "$work/runtime-manifest.json")
"$kstctl" "${global[@]}" prepare "$panel" --trust "$digest" | grep -q '"ok":true' || { echo "prepare failed"; exit 1; }
echo "exit 0" >"$control/panel.mode"

python3 - "$runs" "$control" "$kstctl" "${global[@]}" launch "$panel" --wait <<'PY'
import os, statistics, subprocess, sys, time
runs, control, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
unsandboxed = ["bwrap", "--dev-bind", "/", "/", "--ro-bind", "/dev/null", "/usr/bin/bwrap", "--",
               command[0], "--allow-unsandboxed", *command[1:]]
def once(argv):
    started = time.time_ns()
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    if '"panel_exited"' not in out:
        sys.exit("launch failed: " + out)
    with open(os.path.join(control, "panel.started")) as f:
        return (int(f.read()) - started) / 1e6
with_sandbox, without = [], []
for _ in range(runs):  # interleaved, so load changes hit both alike
    with_sandbox.append(once(command))
    without.append(once(unsandboxed))
a, b = statistics.median(with_sandbox), statistics.median(without)
print(f"launch to panel start, median of {runs}: with sandbox {a:.1f} ms, without {b:.1f} ms, ratio {a / b:.3f}")
PY
