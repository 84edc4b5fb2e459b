#!/usr/bin/env bash
# Managed runtime verification, warm cache, two measurements:
#  1. `kstctl doctor` on a generated Wine-shaped tree (~1 GiB, ~3,000 files,
#     ~300 directories, a few dozen links) against `openssl dgst -sha256` over
#     the same bytes concatenated into one file, side by side.
#     Goals: ratio <= 1.25, doctor peak RSS < 32 MiB.
#  2. `kstctl doctor` on a tree of exactly 100,000 entries (small files).
#     Goal: peak RSS < 64 MiB; the time is printed.
# Trees live under /tmp and are removed at the end. RUNS sets hyperfine's runs.
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d /tmp/kst-bench-runtime-XXXXXX)
trap 'rm -rf "$work"' EXIT
tool="$build/tools/kst-runtime-manifest"
kstctl="$build/kstctl/kstctl"

make_release() {  # DIR: writes DIR/runtime-manifest.json for DIR/wine
  "$tool" --root "$1/wine" --provider-id bench-wine --provider-version 11.0 --wine bin/wine --wineserver bin/wineserver \
    --output "$1/runtime-manifest.json" >/dev/null
}
doctor_command() {  # DIR
  echo "$kstctl --state-root $work/state --runtime-root $1/wine --runtime-manifest $1/runtime-manifest.json doctor"
}

# 1. Wine-shaped tree.
mkdir -p "$work/big"
"$build/bench/runtime_tree" wine "$work/big/wine" "${TREE_MIB:-1024}"
make_release "$work/big"
files=$(find "$work/big/wine" -type f | wc -l)
dirs=$(find "$work/big/wine" -mindepth 1 -type d | wc -l)
links=$(find "$work/big/wine" -type l | wc -l)
find "$work/big/wine" -type f -print0 | sort -z | xargs -0 cat >"$work/concatenated.bin"
bytes=$(stat -c %s "$work/concatenated.bin")

$(doctor_command "$work/big") | grep -q '"ok":true' || { echo "doctor did not verify the tree"; exit 1; }
ours=$(RUNS=${RUNS:-5} mean_seconds "$(doctor_command "$work/big")")
reference=$(RUNS=${RUNS:-5} mean_seconds "openssl dgst -sha256 $work/concatenated.bin")
rss=$(peak_rss_kib $(doctor_command "$work/big"))
rm -f "$work/concatenated.bin"

echo "tree: ${bytes} bytes, ${files} files, ${dirs} directories, ${links} links"
echo "kstctl doctor:                  ${ours} s"
echo "openssl dgst -sha256 (1 file):  ${reference} s"
echo "ratio (goal <= 1.25):           $(ratio "$ours" "$reference")"
echo "doctor peak RSS (KiB):          ${rss} (goal < 32768)"
rm -rf "$work/big"

# 2. 100,000 entries.
mkdir -p "$work/small"
"$build/bench/runtime_tree" small "$work/small/wine" 100000
make_release "$work/small"
$(doctor_command "$work/small") | grep -q '"ok":true' || { echo "doctor did not verify the tree"; exit 1; }
walk=$(RUNS=${SMALL_RUNS:-3} mean_seconds "$(doctor_command "$work/small")")
walk_rss=$(peak_rss_kib $(doctor_command "$work/small"))
echo "100,000 entries, kstctl doctor: ${walk} s"
echo "100,000 entries, peak RSS (KiB): ${walk_rss} (goal < 65536)"
