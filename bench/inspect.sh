#!/usr/bin/env bash
# `kstctl inspect` on a valid 256 MiB panel against `openssl dgst -sha256` on
# the same file, side by side in one hyperfine run, warm cache. Prints both
# times, the ratio (goal: <= 1.10) and kstctl's peak memory (goal: at most the
# file size + 16 MiB: the whole file is held once, in a buffer reserved once).
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
panel="$work/panel.exe"
# A real panel image followed by random bytes up to the largest accepted size,
# written out (not sparse) so that both programs read real data.
size=$((${SIZE_MIB:-256} * 1024 * 1024))
cp "$repo/tests/data/panels/valid.exe" "$panel"
head -c $((size - $(stat -c %s "$panel"))) /dev/urandom >>"$panel"
cat "$panel" >/dev/null

kstctl="$build/kstctl/kstctl"
"$kstctl" inspect "$panel" | grep -q '"code":"panel_accepted"' || { echo "the benchmark panel was not accepted"; exit 1; }

json="$work/times.json"
hyperfine -N --warmup "${WARMUP:-3}" --runs "${RUNS:-15}" --export-json "$json" --style none \
  "$kstctl inspect $panel" "openssl dgst -sha256 $panel" >/dev/null
# CPU time (user + system) as well: on a shared machine wall time also
# measures the wait for a processor.
read -r ours ours_median ours_cpu reference reference_median reference_cpu < <(python3 -c '
import json, sys
ours, reference = json.load(open(sys.argv[1]))["results"]
print(ours["mean"], ours["median"], ours["user"] + ours["system"],
      reference["mean"], reference["median"], reference["user"] + reference["system"])' "$json")
rss=$(peak_rss_kib "$kstctl" inspect "$panel")
limit=$(((size + 16 * 1024 * 1024) / 1024))

echo "kstctl inspect ${SIZE_MIB:-256} MiB:        mean ${ours} s, median ${ours_median} s"
echo "openssl dgst -sha256:          mean ${reference} s, median ${reference_median} s"
echo "ratio of means (goal <= 1.10): $(ratio "$ours" "$reference")"
echo "ratio of medians:              $(ratio "$ours_median" "$reference_median")"
echo "mean CPU time (user+system):   kstctl ${ours_cpu} s, openssl ${reference_cpu} s, ratio $(ratio "$ours_cpu" "$reference_cpu")"
echo "kstctl peak RSS (KiB):         ${rss} (goal <= ${limit})"
