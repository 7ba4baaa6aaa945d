#!/usr/bin/env python3
"""Turns the JSON output of reldb_query_bench into the query-layer tables of
docs/performance.md, with the targets and, at 10^6 rows, whether each is met: the
evaluations, their memory, grouping, sorting and computed values, the joins beyond the natural
one, and loading.

usage: bench/query_ratios.py RESULTS.json

A run with --benchmark_repetitions=N is read by the median of its repetitions.
"""
import json
import math
import sys

TARGET_ROWS = 1_000_000  # the size the targets are set for; other sizes get no verdict
SLOT_BYTES = 8  # one slot of the row index, which holds at most three quarters full
MIB = 1024 * 1024
SLACK_MIB = 0.0625  # names, type texts and the bookkeeping of a result


def read(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    ms, counters = {}, {}
    for run in runs:
        if run.get("error_occurred"):
            print(f"note: {run['name']} failed: {run.get('error_message')}", file=sys.stderr)
            continue
        # With --benchmark_repetitions the median of the repetitions, which follows them,
        # stands for the case; the other aggregates are left out.
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name, rows = run["name"].split("/")[:2]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
        ms[(name, int(rows))] = run["real_time"] * scale
        counters[(name, int(rows))] = run
    return ms, counters


def verdict(met, judged):
    return f" ({'met' if met else 'missed'})" if judged else ""


def fmt(value, digits=2):
    return "–" if value is None else f"{value:,.{digits}f}"


def index_mib(indexed_rows):
    """One row index: a hash index of the rows an evaluation indexes (a selection: of its
    input), one 8-byte slot per row at a load of at most three quarters."""
    return SLOT_BYTES * math.ceil(indexed_rows * 4 / 3) / MIB


# GROUP's table of the groups: per slot an 8-byte row reference and a 4-byte group number,
# the slots doubling once three quarters are taken (so at most 8/3 slots per group); per group,
# the benchmark's aggregates' state (COUNT: an 8-byte count; SUM and AVG of INTEGER: a count and
# a 16-byte exact sum, 56 bytes in all), in vectors that grow by doubling.
GROUP_SLOT_BYTES = 12
GROUP_STATE_BYTES = 8 + 24 + 24


def group_table_mib(groups):
    return (GROUP_SLOT_BYTES * math.ceil(groups * 8 / 3) + 2 * GROUP_STATE_BYTES * groups) / MIB


def evaluations(ms, counters, rows):
    judged = rows == TARGET_ROWS
    if not any((name, rows) in ms for name in ["Select", "Join", "Union", "Minus", "Intersect"]):
        return
    copy = ms.get(("DeepCopy", rows))
    union = ms.get(("Union", rows))
    print(f"\n{rows:,} rows: deep copy of A {fmt(copy, 3)} ms\n")
    print("| statement | time (ms) | algebra alone (ms) | compared with | ratio | target "
          "| SQLite (ms) | SQLite / reldb | SQLite target |")
    print("|---|---|---|---|---|---|---|---|---|")
    cases = [
        ("Select", "SHOW SELECT ( c0 == \"needle\" ) A", "deep copy", copy, 0.2, 10.0),
        ("Join", "SHOW JA JOIN JB", None, None, None, 3.0),
        ("Union", "SHOW A UNION U", None, None, None, None),
        ("Minus", "SHOW A MINUS U", "union", union, 1.0, None),
        ("Intersect", "SHOW A INTERSECT U", "union", union, 1.0, None),
    ]
    for name, text, base_name, base, target, lite_target in cases:
        t = ms.get((name, rows))
        if t is None:
            continue
        alone = ms.get(("Algebra" + name, rows))
        ratio = t / base if base else None
        ratio_cell = "–" if ratio is None else \
            f"{ratio:.3f}{verdict(ratio <= target, judged)}"
        lite = ms.get(("Sqlite" + name, rows))
        speedup = lite / t if lite is not None and t > 0 else None
        if speedup is None:
            speed_cell = "–"
        else:
            met = lite_target is None or speedup >= lite_target
            speed_cell = f"{speedup:,.1f}{verdict(met, judged and lite_target is not None)}"
        print(f"| `{text}` | {t:.3f} | {fmt(alone, 3)} | {base_name or '–'} | {ratio_cell} "
              f"| {'≤ ' + str(target) if target else '–'} | {fmt(lite)} | {speed_cell} "
              f"| {'≥ ' + str(lite_target) if lite_target else '–'} |")


def memory(counters, rows):
    judged = rows == TARGET_ROWS
    if not any((name, rows) in counters for name in ["Select", "Join", "Union", "Minus",
                                                     "Intersect"]):
        return
    print(f"\n{rows:,} rows: heap of an evaluation beyond the stored tables (target: at most "
          f"the result and one row index)\n")
    print("| statement | result rows | peak extra heap (MiB) | result (MiB) | peak − result (MiB) "
          "| one row index (MiB) | within |")
    print("|---|---|---|---|---|---|---|")
    for name in ["Select", "Join", "Union", "Minus", "Intersect"]:
        run = counters.get((name, rows))
        if run is None:
            continue
        index = index_mib(run["indexed_rows"])
        working = run["peak_extra_MiB"] - run["result_MiB"]
        met = working <= index + SLACK_MIB
        print(f"| {name} | {int(run['rows']):,} | {run['peak_extra_MiB']:.2f} "
              f"| {run['result_MiB']:.2f} | {working:.2f} | {index:.2f} "
              f"| {'yes' if met else 'no'}{verdict(met, judged)} |")


def linearity(ms):
    for name, what in [("Join", "Join"), ("Divide", "Division by 100 rows")]:
        sizes = sorted(r for (case, r) in ms if case == name)
        if len(sizes) < 2:
            continue
        print(f"\n{what}, time per row (target: linear, the per-row time at 10^6 within 2 × "
              f"that at 10^5; a quadratic {name.lower()} would give 10 ×)\n")
        print("| rows | time (ms) | ns per row | SQLite ns per row |")
        print("|---|---|---|---|")
        for rows in sizes:
            lite = ms.get(("Sqlite" + name, rows))
            print(f"| {rows:,} | {ms[(name, rows)]:.3f} | {ms[(name, rows)] * 1e6 / rows:.1f} "
                  f"| {fmt(lite * 1e6 / rows if lite else None, 1)} |")
        if 100_000 in sizes and TARGET_ROWS in sizes:
            growth = (ms[(name, TARGET_ROWS)] / TARGET_ROWS) / (ms[(name, 100_000)] / 100_000)
            print(f"\nper-row growth from 10^5 to 10^6: {growth:.2f}{verdict(growth <= 2.0, True)}")


def loading(ms, rows):
    judged = rows == TARGET_ROWS
    if not any((name, rows) in ms for name in ["Insert", "InsertKeyed", "Open", "Save"]):
        return
    print(f"\n{rows:,} rows: loading (target: at least SQLite's rows per second)\n")
    print("| load | time (ms) | rows/s | SQLite | SQLite rows/s | reldb / SQLite |")
    print("|---|---|---|---|---|---|")
    cases = [
        ("Insert", "INSERT statements, no key", "SqliteInsert"),
        ("InsertKeyed", "INSERT statements, key c0", "SqliteInsertKeyed"),
        ("Open", "OPEN of a saved table", "SqliteInsert"),
        ("Save", "SAVE (shown for comparison)", None),
    ]
    for name, what, lite_name in cases:
        t = ms.get((name, rows))
        if t is None:
            continue
        rate = rows / (t / 1e3)
        lite = ms.get((lite_name, rows)) if lite_name else None
        lite_rate = rows / (lite / 1e3) if lite else None
        ratio = rate / lite_rate if lite_rate else None
        ratio_cell = "–" if ratio is None else f"{ratio:.2f}{verdict(ratio >= 1.0, judged)}"
        print(f"| {what} | {t:.1f} | {rate:,.0f} | {lite_name or '–'} | {fmt(lite_rate, 0)} "
              f"| {ratio_cell} |")


TYPED = [
    # name, statement, SQLite's query, target of SQLite / reldb
    ("Group", "SHOW GROUP ( k ) ( COUNT ( * ) AS n , SUM ( v ) AS s , AVG ( v ) AS a ) G",
     "SELECT k, COUNT(*), SUM(v), AVG(v) FROM g GROUP BY k", 10.0),
    ("SortInteger", "SHOW SORT ( v ) S", "SELECT * FROM s ORDER BY v", 10.0),
    ("SortIntegerDesc", "SHOW SORT ( v DESC ) S", None, None),
    ("SortText", "SHOW SORT ( name ) S", "SELECT * FROM s ORDER BY name", 10.0),
    ("TopTen", "SHOW LIMIT ( 10 ) SORT ( v DESC ) S",
     "SELECT * FROM s ORDER BY v DESC LIMIT 10", None),
    ("ProjectProduct", "SHOW PROJECT ( price * qty AS total ) P",
     "SELECT price * qty AS total FROM p", 10.0),
    ("SelectProduct", "SHOW SELECT ( price * qty > 1000 ) P",
     "SELECT * FROM p WHERE price * qty > 1000", 10.0),
    ("Divide", "SHOW Q DIVIDE D",
     "SELECT x FROM (SELECT DISTINCT x FROM q) AS r WHERE NOT EXISTS (SELECT 1 FROM d WHERE "
     "NOT EXISTS (SELECT 1 FROM q AS t WHERE t.x = r.x AND t.y = d.y)), index on q (x, y)", 10.0),
]
TOP_TEN_TARGET = 0.1  # LIMIT ( 10 ) SORT ( v DESC ) against the same sort in full


def typed(ms, counters, rows):
    judged = rows == TARGET_ROWS
    present = [case for case in TYPED if (case[0], rows) in ms]
    if not present:
        return
    print(f"\n{rows:,} rows: grouping, sorting and computed values against SQLite stepping "
          f"through every row of the same query\n")
    print("| statement | time (ms) | SQLite query | SQLite (ms) | SQLite / reldb | target |")
    print("|---|---|---|---|---|---|")
    for name, text, sql, target in present:
        t = ms[(name, rows)]
        lite = ms.get(("Sqlite" + name, rows))
        speedup = lite / t if lite is not None and t > 0 else None
        if speedup is None:
            cell = "–"
        else:
            cell = f"{speedup:,.1f}{verdict(target is None or speedup >= target, judged and target is not None)}"
        print(f"| `{text}` | {t:.3f} | {'`' + sql + '`' if sql else '–'} | {fmt(lite)} | {cell} "
              f"| {'≥ ' + str(target) if target else '–'} |")
    top, full = ms.get(("TopTen", rows)), ms.get(("SortIntegerDesc", rows))
    if top is not None and full:
        ratio = top / full
        print(f"\n`LIMIT ( 10 ) SORT ( v DESC ) S` against `SORT ( v DESC ) S`: {top:.3f} / "
              f"{full:.3f} ms = {ratio:.3f}{verdict(ratio <= TOP_TEN_TARGET, judged)} "
              f"(target: ≤ {TOP_TEN_TARGET})")

    print(f"\n{rows:,} rows: heap of these statements beyond the stored tables (target for "
          f"GROUP: at most the result and one hash table of the groups with their aggregates' "
          f"state, {GROUP_SLOT_BYTES} bytes a slot, at most 8/3 slots and "
          f"{2 * GROUP_STATE_BYTES} bytes of state a group, plus {SLACK_MIB * 1024:.0f} KiB)\n")
    print("| statement | result rows | peak extra heap (MiB) | result (MiB) | peak − result (MiB) "
          "| hash table of the groups (MiB) | row index of the input, for comparison (MiB) "
          "| within |")
    print("|---|---|---|---|---|---|---|---|")
    for name, *_ in present:
        run = counters[(name, rows)]
        working = run["peak_extra_MiB"] - run["result_MiB"]
        if name == "Group":
            table = group_table_mib(run["indexed_rows"])
            met = working <= table + SLACK_MIB
            cells = f"{table:.3f} | {index_mib(rows):.2f} | {'yes' if met else 'no'}" \
                    f"{verdict(met, judged)}"
        else:
            cells = "– | – | –"
        print(f"| {name} | {int(run['rows']):,} | {run['peak_extra_MiB']:.2f} "
              f"| {run['result_MiB']:.2f} | {working:.2f} | {cells} |")


JOINS = [
    # name, statement, SQLite's query, target of SQLite / reldb, the case it must cost at most
    # (ratio)
    ("LeftJoin", "SHOW JL LEFT JOIN JR",
     "SELECT jl.k, jl.v, jr.w FROM jl LEFT JOIN jr ON jr.k = jl.k", 5.0, None),
    ("Semijoin", "SHOW JL SEMIJOIN JR",
     "SELECT * FROM jl WHERE EXISTS (SELECT 1 FROM jr WHERE jr.k = jl.k)", 5.0,
     ("NaturalJoin", 1.0)),
    ("Antijoin", "SHOW JL ANTIJOIN JR",
     "SELECT * FROM jl WHERE NOT EXISTS (SELECT 1 FROM jr WHERE jr.k = jl.k)", 5.0,
     ("NaturalJoin", 1.0)),
    ("OnEquality", "SHOW JL JOIN RENAME ( k2 , w ) JR ON ( k == k2 && v < w )", None, None,
     ("NaturalJoin", 1.2)),
    ("NaturalJoin", "SHOW JL JOIN JR", "SELECT jl.k, jl.v, jr.w FROM jl JOIN jr ON jr.k = jl.k",
     None, None),
]


def joins(ms, rows):
    judged = rows == TARGET_ROWS
    present = [case for case in JOINS if (case[0], rows) in ms]
    if not present:
        return
    print(f"\n{rows:,} rows a side: the outer joins, SEMIJOIN, ANTIJOIN and ON, INTEGER keys, "
          f"against SQLite stepping through every row with an index on jr(k)\n")
    print("| statement | time (ms) | SQLite (ms) | SQLite / reldb | target | compared with "
          "| ratio | target |")
    print("|---|---|---|---|---|---|---|---|")
    for name, text, sql, target, bound in present:
        t = ms[(name, rows)]
        lite = ms.get(("Sqlite" + name, rows)) if sql else None
        speedup = lite / t if lite is not None and t > 0 else None
        speed_cell = "–" if speedup is None else \
            f"{speedup:,.1f}{verdict(target is None or speedup >= target, judged and target is not None)}"
        base_name, limit = bound if bound else (None, None)
        base = ms.get((base_name, rows)) if base_name else None
        ratio = t / base if base else None
        ratio_cell = "–" if ratio is None else f"{ratio:.3f}{verdict(ratio <= limit, judged)}"
        print(f"| `{text}` | {t:.3f} | {fmt(lite)} | {speed_cell} "
              f"| {'≥ ' + str(target) if target else '–'} | {base_name or '–'} | {ratio_cell} "
              f"| {'≤ ' + str(limit) if limit else '–'} |")


def range_join(ms):
    sizes = sorted(r for (name, r) in ms if name == "OnLess")
    if not sizes:
        return
    print("\n`SHOW LO JOIN HI ON ( a < b )`, about as many rows out as in a side (target: time "
          "growing with the rows, not with their product)\n")
    print("| rows a side | time (ms) | ns per row |")
    print("|---|---|---|")
    for rows in sizes:
        t = ms[("OnLess", rows)]
        print(f"| {rows:,} | {t:.3f} | {t * 1e6 / rows:.1f} |")


def main(path):
    ms, counters = read(path)
    for rows in sorted({r for _, r in ms}):
        evaluations(ms, counters, rows)
        memory(counters, rows)
        typed(ms, counters, rows)
        joins(ms, rows)
        loading(ms, rows)
    linearity(ms)
    range_join(ms)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
