#!/usr/bin/env bash
# Peak resident memory of every command that reads a panel, for a valid
# 256 MiB panel with the fake Wine runtime: inspect, the first prepare (which
# stages the copy), a second prepare (which verifies the existing copy) and a
# launch whose fake panel exits at once. Goal for each: at most the panel's
# size plus 16 MiB (the panel's bytes are held once).
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d /tmp/kst-bench-memory-XXXXXX)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
kstctl="$build/kstctl/kstctl"

fake_runtime "$work"
start_xvfb  # a launch shows the panel on a display of its own, inside the user's

size=$((${SIZE_MIB:-256} * 1024 * 1024))
mkdir -p "$work/source" "$(fake_control "$work/state")"
panel="$work/source/panel.exe"
cp "$repo/tests/data/panels/valid.exe" "$panel"
chmod u+w "$panel"
head -c $((size - $(stat -c %s "$panel"))) /dev/urandom >>"$panel"
digest=$(sha256sum "$panel" | cut -d' ' -f1)
echo "exit 0" >"$(fake_control "$work/state")/panel.mode"

global=(--state-root "$work/state" --runtime-root "$work/wine" --runtime-manifest "$work/runtime-manifest.json")
limit=$(((size + 16 * 1024 * 1024) / 1024))
measure() {
  local name=$1
  shift
  local rss
  "$kstctl" "${global[@]}" "$@" | grep -q '"ok":true' || { echo "$name failed"; exit 1; }
  rss=$(peak_rss_kib "$kstctl" "${global[@]}" "$@")
  printf '%-28s %7s KiB (goal <= %s)\n' "$name" "$rss" "$limit"
}
measure "inspect" inspect "$panel"
# The first prepare of the measured pair stages; remove its copy to measure staging itself.
"$kstctl" "${global[@]}" prepare "$panel" --trust "$digest" >/dev/null
staged="$work/state/prefixes/$digest/drive_c/HarlunePanels/$digest/panel.exe"
rss=$(rm -f "$staged" && peak_rss_kib "$kstctl" "${global[@]}" prepare "$panel" --trust "$digest")
[[ -f "$staged" ]] || { echo "prepare did not stage"; exit 1; }
printf '%-28s %7s KiB (goal <= %s)\n' "prepare (stages the copy)" "$rss" "$limit"
measure "prepare (copy exists)" prepare "$panel" --trust "$digest"
measure "launch" launch "$panel" --wait
