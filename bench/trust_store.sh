#!/usr/bin/env bash
# Trust store: load and save times against the 100 ms goal (see the notes at
# the top of trust_store_bench.cpp for why the largest store has 7,451
# records rather than 10,000). Prints wall and CPU time per operation.
source "$(dirname "$0")/common.sh"
bench_build

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/trust_store_bench" ${MIN_TIME:+--benchmark_min_time=$MIN_TIME} --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
def find(prefix):
    return next(b for b in results if b["name"].startswith(prefix + "/") or b["name"] == prefix)
rows = [
    ("BM_LoadLargestPrettyFile", "load, largest store (4 MiB, 7,451 records)"),
    ("BM_SaveLargestStore", "save, largest store (4 MiB, 7,451 records)"),
    ("BM_TrustAgainInLargestStore", "load + trust + save, largest store"),
    ("BM_Save10000RecordsRefused", "save of 10,000 records (refused: too large)"),
    ("BM_Parse10000RecordsInMemory", "parse + check 10,000 records in memory"),
    ("BM_Serialize10000RecordsInMemory", "serialise 10,000 records in memory"),
]
print(f"{'operation':<48} {'wall ms':>9} {'cpu ms':>9}   goal")
for name, label in rows:
    b = find(name)
    print(f"{label:<48} {b['real_time']:9.2f} {b['cpu_time']:9.2f}   < 100 ms")
PY
