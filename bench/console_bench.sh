#!/usr/bin/env bash
# Times the console against the sqlite3 shell on the same files, in one run:
#   import  .import of a CSV of ROWS rows and 3 columns into a new table, and into a table
#           that exists (whole program runs)
#   show    SHOW of a SHOWN-row table in csv mode, standard output redirected to a file (the
#           statement alone, as each program's .timer reports it)
#   memory  the peak resident memory of each import run, in MB, beside the CSV file's size;
#           then, for reldb, the peak beyond a console that does nothing, against the finished
#           table's own size: the resident memory of the console once the import is done,
#           minus that of a console that has done nothing, both read from /proc while the
#           console waits for its next line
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
create_reldb="CREATE TABLE t ( id INTEGER , name VARCHAR(20) , city VARCHAR(20) ) ;"
create_sqlite="CREATE TABLE t ( id INTEGER , name TEXT , city TEXT ) ;"
reldb_into() { "$reldb" --no-save -c "$create_reldb" -c ".import big.csv t"; }
sqlite_into() { sqlite3 :memory: "$create_sqlite" ".import --csv --skip 1 big.csv t"; }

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
for _ in 1 2 3; do elapsed reldb_into; done | best >reldb_into.txt
for _ in 1 2 3; do elapsed sqlite_into; done | best >sqlite_into.txt
for _ in 1 2 3; do reldb_show; done | best >reldb_show.txt
# Peak resident memory in MB (GNU time reports kB).
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f\n", $1 / 1024 }'; }
peak "$reldb" --no-save -c ".import big.csv t" >reldb_memory.txt
peak sqlite3 :memory: ".import --csv big.csv t" >sqlite_memory.txt
peak "$reldb" --no-save -c "$create_reldb" -c ".import big.csv t" >reldb_into_memory.txt
peak sqlite3 :memory: "$create_sqlite" ".import --csv --skip 1 big.csv t" >sqlite_into_memory.txt
peak "$reldb" --no-save -c ".tables" >reldb_idle_memory.txt

# The resident memory in MB of a console that has run the lines given, read once it has listed
# its tables after them into a file of their own (closed, so written whole) and waits for more.
resident() {
  rm -f in ready.txt && mkfifo in
  "$reldb" --no-save <in >/dev/null &
  local pid=$!
  exec 3>in
  printf '%s\n' "$@" 'CREATE TABLE ready ( a INTEGER ) ;' '.output ready.txt' '.tables' '.output' >&3
  until grep -q '^ready$' ready.txt 2>/dev/null; do sleep 0.05; done
  awk '/^VmRSS:/ { printf "%.1f\n", $2 / 1024 }' "/proc/$pid/status"
  exec 3>&-
  wait "$pid"
}
resident ".tables" >idle_resident.txt
resident ".import big.csv t" >table_resident.txt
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
report "  into a table that exists" reldb_into_memory.txt sqlite_into_memory.txt
printf '%-36s %10s\n' "the import's time, into a table that exists" ""
report "  .import of $rows rows x 3 columns" reldb_into.txt sqlite_into.txt
awk -v idle="$(cat reldb_idle_memory.txt)" -v new="$(cat reldb_memory.txt)" \
  -v into="$(cat reldb_into_memory.txt)" -v base="$(cat idle_resident.txt)" \
  -v done="$(cat table_resident.txt)" 'BEGIN {
    table = done - base
    printf "reldb: finished table %.1f MB (resident after the import %.1f - idle %.1f)\n", table, done, base
    printf "reldb: peak beyond an idle console (%.1f MB): new table %.1f MB = %.2f x the table, existing %.1f MB = %.2f x\n",
      idle, new - idle, (new - idle) / table, into - idle, (into - idle) / table
  }'
echo "ratio = reldb / sqlite3: at most 1 means reldb is at least as fast"
