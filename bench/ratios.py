#!/usr/bin/env python3
"""Turns the JSON output of reldb_bench into the ratio tables of docs/performance.md.

usage: bench/ratios.py RESULTS.json
"""
import json
import sys

# case: (yardstick, how many of it, target for case / yardstick)
TIMES = {
    "DeepCopy": ("Memcpy", 1, 1.3),
    "Selection": ("BaselineCopy", 1, 0.1),
    "SelectStored": ("BaselineCopy", 1, 0.1),
    "Projection": ("BaselineCopy", 1, 0.05),
    "Union": ("BaselineCopy", 2, 1.0),
    "Product": ("BaselineCopy", 1, 0.05),
}
YARDSTICK_NAMES = {"Memcpy": "memcpy", "BaselineCopy": "baseline copy"}
SQLITE_NAMES = {"DeepCopy": "SqliteCopy", "SelectStored": "SqliteSelection"}
SQLITE_TARGET = 5.0
MEMORY_TARGET = 1.15
TARGET_ROWS = 1_000_000  # the size the targets are set for; other sizes get no verdict


def verdict(met, judged):
    return f" ({'met' if met else 'missed'})" if judged else ""


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    ms = {}
    counters = {}
    for run in runs:
        name, rows = run["name"].split("/")[:2]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
        ms[(name, int(rows))] = run["real_time"] * scale
        counters[(name, int(rows))] = run
    for rows in sorted({r for _, r in ms}):
        judged = rows == TARGET_ROWS
        c = lambda case, counter: counters[(case, rows)][counter]
        print(f"\n{rows:,} rows: baseline copy {ms[('BaselineCopy', rows)]:.3f} ms "
              f"({c('BaselineCopy', 'peak_extra_MiB'):.1f} MiB), memcpy of a table's bytes "
              f"{ms[('Memcpy', rows)]:.3f} ms, deep copy {ms[('DeepCopy', rows)]:.3f} ms, "
              f"freeing one table {ms[('DestroyInput', rows)]:.3f} ms\n")
        print("| case | time (ms) | yardstick | case / yardstick | target "
              "| SQLite (ms) | SQLite / case | peak extra heap (MiB) |")
        print("|---|---|---|---|---|---|---|---|")
        for case, (yardstick, copies, target) in TIMES.items():
            t = ms[(case, rows)]
            lite = ms[(SQLITE_NAMES.get(case, "Sqlite" + case), rows)]
            base = YARDSTICK_NAMES[yardstick]
            if copies > 1:
                base = f"{copies} × {base}"
            ratio = t / (copies * ms[(yardstick, rows)])
            speedup = lite / t if t > 0 else float("inf")
            print(f"| {case} | {t:.4f} | {base} | {ratio:.3f}{verdict(ratio <= target, judged)} "
                  f"| ≤ {target} | {lite:.2f} "
                  f"| {speedup:,.1f}{verdict(speedup >= SQLITE_TARGET, judged)} "
                  f"| {c(case, 'peak_extra_MiB'):.2f} |")

        payload = c("DeepCopy", "payload_MiB")
        print(f"\nMemory against the value bytes plus 8 bytes per cell ({payload:.1f} MiB):\n")
        print("| table | heap (MiB) | heap / (values + 8 per cell) | target |")
        print("|---|---|---|---|")
        for label, heap, target in [
            ("deep copy (exactly sized)", c("DeepCopy", "peak_extra_MiB"), MEMORY_TARGET),
            ("built row by row", c("BuildByRows", "held_MiB"), MEMORY_TARGET),
            ("baseline (rows of strings)", c("BaselineCopy", "peak_extra_MiB"), None),
        ]:
            ratio = heap / payload
            shown = f"{ratio:.3f}{verdict(ratio <= target, judged)}" if target else f"{ratio:.3f}"
            print(f"| {label} | {heap:.1f} | {shown} | {f'≤ {target}' if target else '-'} |")

        peak = c("Union", "peak_extra_MiB")
        bound = c("Union", "result_MiB") + c("Union", "index_MiB")
        print(f"\nUnion: peak beyond its inputs {peak:.1f} MiB; its result "
              f"{c('Union', 'result_MiB'):.1f} MiB and one index {c('Union', 'index_MiB'):.1f} MiB "
              f"make {bound:.1f} MiB{verdict(peak <= bound, judged)}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
