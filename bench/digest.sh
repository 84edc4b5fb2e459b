#!/usr/bin/env bash
# digest_file on a 256 MiB file (SIZE_MIB) against `openssl dgst -sha256`, side by side,
# warm cache. Prints both times, the ratio (goal: <= 1.10) and peak memory
# (goal: < 8 MiB).
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c $((${SIZE_MIB:-256} * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null

ours=$(mean_seconds "$build/bench/digest_file $file")
reference=$(mean_seconds "openssl dgst -sha256 $file")
rss=$(peak_rss_kib "$build/bench/digest_file" "$file")

echo "digest_file ${SIZE_MIB:-256} MiB:        ${ours} s"
echo "openssl dgst -sha256:       ${reference} s"
echo "ratio (goal <= 1.10):       $(ratio "$ours" "$reference")"
echo "digest_file peak RSS (KiB): ${rss} (goal < 8192)"
