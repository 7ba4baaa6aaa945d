#!/usr/bin/env bash
# Times the console against the sqlite3 shell on the same files, in one run:
#   import  .import of a CSV of ROWS rows and 3 columns into a new table (whole program run)
#   show    SHOW of a SHOWN-row table in csv mode, standard output redirected to a file (the
#           statement alone, as each program's .timer reports it)
#   memory  the peak resident memory of the import run, in MB, beside the CSV file's size
# Each figure is the best of three. Usage: bench/console_bench.sh [ROWS [SHOWN]]
# RELDB_BUILD_DIR names the release build directory to use (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
shown=${2:-100000}

command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell (Debian package sqlite3)"; exit 1; }
test -x /usr/bin/time || { echo "needs GNU time (Debian package time) for the memory figures"; exit 1; }
build=${RELDB_BUILD_DIR:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target reldb-console >/dev/null
reldb=$(realpath "$build")/app/reldb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Three columns: a number, a name, and a quoted field holding a comma.
generate() {
  awk -v n="$1" 'BEGIN {
    print "id,name,city"
    for (i = 1; i <= n; i++) printf "%d,name%d,\"City, %d\"\n", i, (i * 7919) % 1000003, i % 977
  }' >"$2"
}
generate "$rows" big.csv
generate "$shown" mid.csv

# Seconds taken by a command, from bash's clock.
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

best() { sort -n | head -1; }

reldb_import() { "$reldb" --no-save -c ".import big.csv t"; }
sqlite_import() { printf '.mode csv\n.import big.csv t\n' | sqlite3 :memory:; }

# The SHOW statement's own time from each program's timer, standard output to a file.
reldb_show() {
  "$reldb" --no-save --mode csv -c ".import mid.csv t" -c ".timer on" -c "SHOW t ;" \
    2>timer.txt >out_reldb.csv
  awk '/^time:/ { print $2 }' timer.txt
}
sqlite_show() {
  printf '.mode csv\n.import mid.csv t\n.headers on\n.timer on\nSELECT * FROM t;\n' |
    sqlite3 :memory: >out_sqlite.csv
  awk '/^Run Time:/ { print $4 }' out_sqlite.csv
}

for _ in 1 2 3; do elapsed reldb_import; done | best >reldb_import.txt
for _ in 1 2 3; do elapsed sqlite_import; done | best >sqlite_import.txt
for _ in 1 2 3; do reldb_show; done | best >reldb_show.txt
# Peak resident memory in MB (GNU time reports kB).
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f\n", $1 / 1024 }'; }
peak "$reldb" --no-save -c ".import big.csv t" >reldb_memory.txt
peak sqlite3 :memory: ".import --csv big.csv t" >sqlite_memory.txt
for _ in 1 2 3; do sqlite_show; done | best >sqlite_show.txt

# Both programs wrote the same rows.
grep -v '^Run Time:' out_sqlite.csv | cmp -s - out_reldb.csv ||
  echo "warning: the two csv outputs differ"

printf '%-36s %10s %10s %8s\n' "task" "reldb s" "sqlite3 s" "ratio"
report() {
  awk -v task="$1" -v a="$(cat "$2")" -v b="$(cat "$3")" \
    'BEGIN { printf "%-36s %10.3f %10.3f %8.2f\n", task, a, b, (b > 0 ? a / b : 0) }'
}
report ".import of $rows rows x 3 columns" reldb_import.txt sqlite_import.txt
report "SHOW of $shown rows, csv, to a file" reldb_show.txt sqlite_show.txt
printf '%-36s %10s %10s %8s\n' "peak memory of the import" "reldb MB" "sqlite3 MB" "ratio"
report ".import of a $(($(stat -c %s big.csv) / 1048576)) MB file" reldb_memory.txt sqlite_memory.txt
echo "ratio = reldb / sqlite3: at most 1 means reldb is at least as fast"
