#!/usr/bin/env bash
# Managed runtime verification, warm cache, three measurements:
#  1. `kstctl doctor` on a generated Wine-shaped tree (~1 GiB, ~3,000 files,
#     ~300 directories, a few dozen links) against `openssl dgst -sha256` over
#     the same bytes concatenated into one file, side by side.
#     Goals (two processors): ratio <= 0.6, doctor peak RSS < 32 MiB.
#  2. `kstctl doctor` on a tree of exactly 100,000 entries (small files).
#     Goal: peak RSS < 64 MiB; the time is printed.
#  3. The real runtime, when it is assembled (build/wine-runtime, or the
#     folder REAL_RUNTIME names): `kstctl doctor` and `openssl dgst -sha256`
#     over its bytes in one file, run alternately ROUNDS times (default 7) so
#     that a loaded machine weighs on both alike; medians, their ratio (goal
#     <= 0.6 on two processors) and the load average before and after; then
#     the check a launch makes when nothing changed (against the
#     verification record), ROUNDS times.
# Trees live under /tmp and are removed at the end. RUNS sets hyperfine's runs.
source "$(dirname "$0")/common.sh"
bench_build

work=$(mktemp -d /tmp/kst-bench-runtime-XXXXXX)
trap 'rm -rf "$work"' EXIT
tool="$build/tools/kst-runtime-manifest"
kstctl="$build/kstctl/kstctl"

make_release() {  # DIR: writes DIR/runtime-manifest.json for DIR/wine
  "$tool" --root "$1/wine" --provider-id bench-wine --provider-version "$("$tool" --release-version)" --wine bin/wine --wineserver bin/wineserver \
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
echo "ratio (goal <= 0.6):            $(ratio "$ours" "$reference")"
echo "doctor peak RSS (KiB):          ${rss} (goal < 32768)"
rm -rf "$work/big"

# 2. 100,000 entries.
mkdir -p "$work/small"
"$build/bench/runtime_tree" small "$work/small/wine" "${SMALL_ENTRIES:-100000}"
make_release "$work/small"
$(doctor_command "$work/small") | grep -q '"ok":true' || { echo "doctor did not verify the tree"; exit 1; }
walk=$(RUNS=${SMALL_RUNS:-3} mean_seconds "$(doctor_command "$work/small")")
walk_rss=$(peak_rss_kib $(doctor_command "$work/small"))
echo "100,000 entries, kstctl doctor: ${walk} s"
echo "100,000 entries, peak RSS (KiB): ${walk_rss} (goal < 65536)"

# 3. The real runtime, doctor and openssl alternately.
real=${REAL_RUNTIME:-$repo/build/wine-runtime}
if [[ ! -f $real/runtime-manifest.json ]]; then
  echo "real runtime: not measured, none assembled at $real"
  exit 0
fi
$(doctor_command "$real") | grep -q '"ok":true' || { echo "doctor did not verify the real runtime"; exit 1; }
find "$real/wine" -type f -print0 | sort -z | xargs -0 cat >"$work/concatenated.bin"
real_bytes=$(stat -c %s "$work/concatenated.bin")
real_files=$(find "$real/wine" -type f | wc -l)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
doctor_ms=()
openssl_ms=()
for ((round = 0; round < ${ROUNDS:-7}; round++)); do
  start=$(now_ms)
  $(doctor_command "$real") >/dev/null
  doctor_ms+=($(($(now_ms) - start)))
  start=$(now_ms)
  openssl dgst -sha256 "$work/concatenated.bin" >/dev/null
  openssl_ms+=($(($(now_ms) - start)))
done
rm -f "$work/concatenated.bin"
echo "real runtime: ${real_bytes} bytes in ${real_files} files, $(nproc) processors"
echo "load average before / after:   ${load_before} / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "kstctl doctor (ms):            ${doctor_ms[*]}, median $(median "${doctor_ms[@]}")"
echo "openssl dgst -sha256 (ms):     ${openssl_ms[*]}, median $(median "${openssl_ms[@]}")"
echo "ratio of medians (goal <= 0.6): $(ratio "$(median "${doctor_ms[@]}")" "$(median "${openssl_ms[@]}")")"
mkdir -m 700 "$work/check-state"
"$build/bench/runtime_check" "$real/wine" "$real/runtime-manifest.json" "$work/check-state" "${ROUNDS:-7}"
