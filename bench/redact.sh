#!/usr/bin/env bash
# redact_diagnostic_text: the slowest adversarial input (goal: < 20 ms) and
# 32 KiB of ordinary log text (goal: < 2 ms): mean wall time per call (of RUNS
# repetitions, at least two), with the
# CPU time beside it (on a shared machine the wall time includes waiting).
source "$(dirname "$0")/common.sh"
bench_build

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/redact_bench" --benchmark_repetitions="$((${RUNS:-5} < 2 ? 2 : ${RUNS:-5}))" --benchmark_min_time="${MIN_TIME:-0.2}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

python3 - "$json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "mean"]
unit = lambda b: {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
ms = lambda b: b["real_time"] * unit(b)
cpu = lambda b: b["cpu_time"] * unit(b)
adversarial = [b for b in runs if "adversarial" in b["run_name"]]
worst = max(adversarial, key=ms)
ordinary = next(b for b in runs if "ordinary_log_32k" in b["run_name"])
print(f"redaction, worst of {len(adversarial)} adversarial inputs: {ms(worst):.3f} ms wall, "
      f"{cpu(worst):.3f} ms CPU ({worst['run_name'].split('/')[-1]}) (goal < 20 ms)")
print(f"redaction, 32 KiB ordinary log text: {ms(ordinary):.3f} ms wall, {cpu(ordinary):.3f} ms CPU (goal < 2 ms)")
PY
