#!/usr/bin/env bash
# Rows per second of a connected OPEN (a table file to a server table, through COPY ... FROM
# STDIN), SAVE (back, through COPY ... TO STDOUT), .export (the server table to CSV) and
# .import (the CSV into a new server table, and appended to an existing one), on a server of
# its own started by tests/support/with_postgres.sh. OPEN's and .import's times include
# reading the file. Each is run ROUNDS times; the CSV exported must be the one memory writes.
#   bash bench/server_copy.sh [RELDB] [ROWS] [ROUNDS]
#   (defaults: build/release/app/reldb, 1000000, 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export reldb="${1:-$root/build/release/app/reldb}" rows="${2:-1000000}" rounds="${3:-3}"
export work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

awk -v n="$rows" 'BEGIN {
  print "CREATE TABLE big ( k INTEGER , v VARCHAR(20) , r REAL ) PRIMARY KEY ( k ) ;"
  for (i = 0; i < n; i++) printf "INSERT INTO big VALUES FROM ( \"%d\" , \"name%d\" , \"%d.5\" ) ;\n", i, i % 977, i
  printf "-- %d rows\n", n
}' >"$work/big.db"
cp "$work/big.db" "$work/written.db"
"$reldb" --no-save --dir "$work" -c "OPEN big ;
.export big $work/memory.csv" >/dev/null
echo "load: $(uptime)"

bash "$root/tests/support/with_postgres.sh" bash -c '
  rate() {
    local started ended
    started=$(date +%s%N)
    "$reldb" --no-save --dir "$work" --connect "dbname=postgres" -c "$2" >/dev/null
    ended=$(date +%s%N)
    echo "$1: $rows rows in $(((ended - started) / 1000000)) ms," \
      "$((rows * 1000000000 / (ended - started))) rows/s"
  }
  for ((round = 1; round <= rounds; round++)); do
    echo "round $round"
    rate OPEN "OPEN big ;"
    mv "$work/big.db" "$work/previous.db"
    rate SAVE "SAVE big ;"
    cmp -s "$work/big.db" "$work/written.db" || echo "the saved file differs from the opened one"
    rate .export ".export big $work/server.csv"
    cmp -s "$work/server.csv" "$work/memory.csv" || echo "the exported CSV differs from memory'"'"'s"
    rate ".import (new table)" ".import $work/server.csv copied"
    "$reldb" --no-save --connect "dbname=postgres" -c "DELETE FROM copied ;" >/dev/null
    rate ".import (existing table)" ".import $work/server.csv copied"
    "$reldb" --no-save --connect "dbname=postgres" -c "DROP TABLE big ;
DROP TABLE copied ;" >/dev/null
  done
'
