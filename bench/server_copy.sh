#!/usr/bin/env bash
# Rows per second of a connected OPEN (a table file to a server table, through COPY ... FROM
# STDIN) and SAVE (back, through COPY ... TO STDOUT), on a server of its own started by
# tests/support/with_postgres.sh. OPEN's time includes reading the table file.
#   bash bench/server_copy.sh [RELDB] [ROWS]    (defaults: build/release/app/reldb, 1000000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export reldb="${1:-$root/build/release/app/reldb}" rows="${2:-1000000}"
export work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

awk -v n="$rows" 'BEGIN {
  print "CREATE TABLE big ( k INTEGER , v VARCHAR(20) , r REAL ) PRIMARY KEY ( k ) ;"
  for (i = 0; i < n; i++) printf "INSERT INTO big VALUES FROM ( \"%d\" , \"name%d\" , \"%d.5\" ) ;\n", i, i % 977, i
  printf "-- %d rows\n", n
}' >"$work/big.db"
cp "$work/big.db" "$work/written.db"

bash "$root/tests/support/with_postgres.sh" bash -c '
  rate() {
    local started ended
    started=$(date +%s%N)
    "$reldb" --no-save --dir "$work" --connect "dbname=postgres" -c "$2" >/dev/null
    ended=$(date +%s%N)
    echo "$1: $rows rows in $(((ended - started) / 1000000)) ms," \
      "$((rows * 1000000000 / (ended - started))) rows/s"
  }
  rate OPEN "OPEN big ;"
  rm "$work/big.db"
  rate SAVE "SAVE big ;"
  cmp -s "$work/big.db" "$work/written.db" && echo "the saved file is the opened one, byte for byte"
'
