#!/usr/bin/env bash
# Compares a benchmark of two revisions on this machine: builds the bench preset of each in a
# worktree of its own (git worktree add, detached), then runs the chosen benchmarks of both
# alternately, RUNS times each, the first of every pair alternating too, so that a change in
# the machine's load falls on both alike. Prints, per benchmark, the median time of each
# revision, their ratio and the spread of the runs; then the peak heap counters where the
# benchmark reports them. Only committed states are compared: a worktree holds what the
# revision holds.
#
#   bench/compare_commits.sh [-r RUNS] [-f FILTER] [-b BENCH] [-w DIR] REV_A REV_B
#
#   -r RUNS    runs of each revision (default 5)
#   -f FILTER  the --benchmark_filter of every run (default: the selection, join, union and
#              loading cases at 10^6 rows, and SQLite's selection as a check of the machine,
#              whose ratio should stay near 1)
#   -b BENCH   the executable under build/bench/bench (default reldb_query_bench)
#   -w DIR     keeps the worktrees, builds, JSON and logs in DIR and reuses a build found there
#              (default: a temporary directory, removed at the end with its worktrees)
#
# Example: bench/compare_commits.sh c77b52e HEAD
set -euo pipefail

runs=5
filter='^(Select|AlgebraSelect|SqliteSelect|Join|AlgebraJoin|Union|AlgebraUnion|Insert|InsertKeyed|Open|Save)/1000000/'
bench=reldb_query_bench
work=
while getopts 'r:f:b:w:h' option; do
  case $option in
    r) runs=$OPTARG ;;
    f) filter=$OPTARG ;;
    b) bench=$OPTARG ;;
    w) work=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# != 2)) || ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [-r RUNS] [-f FILTER] [-b BENCH] [-w DIR] REV_A REV_B" >&2
  exit 2
fi

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
sha_a=$(git -C "$repo" rev-parse --verify "$1^{commit}")
sha_b=$(git -C "$repo" rev-parse --verify "$2^{commit}")

temporary=
# Removes the temporary directory and the worktrees made in it.
cleanup() {
  local tree
  for tree in "$temporary"/tree-*; do
    [[ -d $tree ]] && git -C "$repo" worktree remove --force "$tree"
  done
  git -C "$repo" worktree prune
  rm -rf "$temporary"
}
if [[ -z $work ]]; then
  temporary=$(mktemp -d "${TMPDIR:-/tmp}/reldb-compare.XXXXXX")
  work=$temporary
  trap cleanup EXIT
fi
mkdir -p "$work/results"
work=$(cd "$work" && pwd)

# Builds the benchmark of a revision once and prints the executable's path.
build() {
  local sha=$1 tree="$work/tree-$1"
  local binary="$tree/build/bench/bench/$bench"
  if [[ ! -x $binary ]]; then
    if [[ ! -d $tree ]]; then
      git -C "$repo" worktree add --quiet --detach "$tree" "$sha" >&2
    fi
    echo "building $bench of ${sha:0:9} in $tree (log: $work/build-${sha:0:9}.log)" >&2
    if ! (cd "$tree" && cmake --preset bench && cmake --build --preset bench --target "$bench") \
      >"$work/build-${sha:0:9}.log" 2>&1; then
      tail -20 "$work/build-${sha:0:9}.log" >&2
      echo "the build of ${sha:0:9} failed" >&2
      exit 1
    fi
  fi
  echo "$binary"
}

binary_a=$(build "$sha_a")
binary_b=$(build "$sha_b")

run_one() {
  local label=$1 binary=$2 round=$3
  local out="$work/results/$label-$round.json"
  if ! "$binary" --benchmark_filter="$filter" --benchmark_out="$out" \
    --benchmark_out_format=json >"$work/results/$label-$round.log" 2>&1; then
    tail -20 "$work/results/$label-$round.log" >&2
    echo "run $round of $label failed" >&2
    exit 1
  fi
}

rm -f "$work"/results/[ab]-*.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 1; round <= runs; ++round)); do
  echo "round $round of $runs" >&2
  if ((round % 2)); then
    run_one a "$binary_a" "$round"
    run_one b "$binary_b" "$round"
  else
    run_one b "$binary_b" "$round"
    run_one a "$binary_a" "$round"
  fi
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/results" "$1 (${sha_a:0:9})" "$2 (${sha_b:0:9})" "$runs" "$(nproc)" \
  "$load_before" "$load_after" <<'EOF'
import glob
import json
import os
import statistics
import sys

folder, name_a, name_b, runs, cores, load_before, load_after = sys.argv[1:]
SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def collect(label):
    times, heaps, order = {}, {}, []
    for path in sorted(glob.glob(os.path.join(folder, f"{label}-*.json"))):
        with open(path) as f:
            for run in json.load(f)["benchmarks"]:
                if run.get("error_occurred"):
                    print(f"note: {label}: {run['name']} failed: {run.get('error_message')}",
                          file=sys.stderr)
                    continue
                name = "/".join(run["name"].split("/")[:2])
                if name not in times:
                    order.append(name)
                times.setdefault(name, []).append(run["real_time"] * SCALE[run["time_unit"]])
                if "peak_extra_MiB" in run:
                    heaps.setdefault(name, []).append(run["peak_extra_MiB"])
    return times, heaps, order


times_a, heaps_a, order = collect("a")
times_b, heaps_b, order_b = collect("b")
order += [name for name in order_b if name not in order]

print(f"\n{runs} alternating runs of each, {cores} cores, load average {load_before} before "
      f"and {load_after} after; median time per run (each run's time is the mean of its "
      f"iterations)\n")
print(f"| benchmark | A: {name_a} (ms) | B: {name_b} (ms) | B / A | A min–max | B min–max |")
print("|---|---|---|---|---|---|")
for name in order:
    a, b = times_a.get(name), times_b.get(name)
    median_a = statistics.median(a) if a else None
    median_b = statistics.median(b) if b else None
    ratio = f"{median_b / median_a:.3f}" if median_a and median_b else "–"
    spread = lambda xs: f"{min(xs):,.3f}–{max(xs):,.3f}" if xs else "–"
    cell = lambda m: "–" if m is None else f"{m:,.3f}"
    print(f"| {name} | {cell(median_a)} | {cell(median_b)} | {ratio} | {spread(a)} "
          f"| {spread(b)} |")

heap_names = [name for name in order if name in heaps_a or name in heaps_b]
if heap_names:
    print("\npeak heap beyond what was live before the call (MiB, median of the runs)\n")
    print(f"| benchmark | A | B | B − A |")
    print("|---|---|---|---|")
    for name in heap_names:
        a, b = heaps_a.get(name), heaps_b.get(name)
        median_a = statistics.median(a) if a else None
        median_b = statistics.median(b) if b else None
        diff = f"{median_b - median_a:+.2f}" if a and b else "–"
        cell = lambda m: "–" if m is None else f"{m:.2f}"
        print(f"| {name} | {cell(median_a)} | {cell(median_b)} | {diff} |")
EOF
