#!/usr/bin/env bash
# Prefix hardening on a real Wine prefix (thousands of files), warm cache:
# the first hardening of a fresh prefix (links to the home folder replaced,
# z: and device links removed) and then a hardening and an audit of the
# hardened prefix, as every launch and `doctor` do. The prefix is made by the
# runtime assembled in build/wine-runtime (scripts/wine-runtime); PREFIX=<folder>
# uses an existing prefix instead (copied, never changed). RUNS sets the
# number of timed runs (default 20).
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d /tmp/kst-bench-prefix-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [[ -n "${PREFIX:-}" ]]; then
  cp -a "$PREFIX" "$work/fresh"
else
  wine="$repo/build/wine-runtime/wine/bin"
  [[ -x $wine/wine ]] || { echo "no runtime assembled in build/wine-runtime (scripts/wine-runtime)"; exit 1; }
  WINEPREFIX="$work/fresh" WINEDEBUG=-all DISPLAY= "$wine/wine" wineboot --init >/dev/null 2>&1
  WINEPREFIX="$work/fresh" "$wine/wineserver" -w
fi
harden="$build/bench/harden_prefix"
echo "entries in the prefix:         $(find "$work/fresh" | wc -l) ($(find "$work/fresh" -type l | wc -l) links)"

json="$work/times.json"
hyperfine --runs "${RUNS:-20}" --export-json "$json" --style none \
  --prepare "rm -rf $work/copy && cp -a $work/fresh $work/copy" "$harden $work/copy" >/dev/null
first=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json")
"$harden" "$work/copy"
again=$(mean_seconds -N "$harden $work/copy")
audit=$(mean_seconds -N "$harden --audit $work/copy")
echo "links left after hardening:    $(find "$work/copy" -type l -printf '%P -> %l\n' | tr '\n' ' ')"
echo "first hardening (fresh):       mean $(python3 -c "print(f'{$first*1000:.2f}')") ms"
echo "hardening a hardened prefix:   mean $(python3 -c "print(f'{$again*1000:.2f}')") ms"
echo "audit:                         mean $(python3 -c "print(f'{$audit*1000:.2f}')") ms"
