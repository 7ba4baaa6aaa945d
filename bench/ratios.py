#!/usr/bin/env python3
"""Turns the JSON output of reldb_bench into the ratio tables of docs/performance.md.

usage: bench/ratios.py RESULTS.json
"""
import json
import sys

# operator: (deep copies its baseline is made of, target for operator / baseline)
OPERATORS = {
    "Selection": (1, 0.5),
    "Projection": (1, 0.2),
    "Union": (2, 3.0),
    "Product": (1, 0.2),
}
SQLITE_TARGET = 5.0
TARGET_ROWS = 1_000_000  # the size the targets are set for; other sizes get no verdict


def verdict(met, judged):
    return f" ({'met' if met else 'missed'})" if judged else ""


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    ms = {}
    peak = {}
    for run in runs:
        name, rows = run["name"].split("/")[:2]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
        ms[(name, int(rows))] = run["real_time"] * scale
        if "peak_extra_MiB" in run:
            peak[(name, int(rows))] = run["peak_extra_MiB"]
    for rows in sorted({r for _, r in ms}):
        copy = ms[("DeepCopy", rows)]
        judged = rows == TARGET_ROWS
        print(f"\n{rows:,} rows: deep copy of one table {copy:.3f} ms "
              f"({peak[('DeepCopy', rows)]:.1f} MiB), freeing one table "
              f"{ms[('DestroyInput', rows)]:.3f} ms\n")
        print("| operator | time (ms) | baseline | operator / baseline | target "
              "| SQLite (ms) | SQLite / operator | peak extra heap (MiB) |")
        print("|---|---|---|---|---|---|---|---|")
        for op, (copies, target) in OPERATORS.items():
            t = ms[(op, rows)]
            lite = ms[("Sqlite" + op, rows)]
            base = "deep copy" if copies == 1 else f"{copies} deep copies"
            ratio = t / (copies * copy)
            speedup = lite / t if t > 0 else float("inf")
            print(f"| {op} | {t:.4f} | {base} | {ratio:.3f}{verdict(ratio <= target, judged)} "
                  f"| ≤ {target} | {lite:.2f} "
                  f"| {speedup:,.1f}{verdict(speedup >= SQLITE_TARGET, judged)} "
                  f"| {peak[(op, rows)]:.2f} |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
