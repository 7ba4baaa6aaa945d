#!/usr/bin/env bash
# The cost of running the language on a server, on a server of its own started by
# tests/support/with_postgres.sh:
#  (a) per small statement, the console's time above the server's own time for the query
#      (planning and execution, as EXPLAIN ANALYZE reports them in the same run);
#  (b) on a table of ROWS rows, a SELECT, a GROUP (an INTEGER and a REAL SUM) and a JOIN
#      through the console against the same query written by hand and sent through psql.
# Every figure is the best of ROUNDS runs, the console's and psql's interleaved.
#   bash bench/server_speed.sh [RELDB] [ROWS] [ROUNDS]
#   (defaults: build/release/app/reldb, 1000000, 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export reldb="${1:-$root/build/release/app/reldb}" rows="${2:-1000000}" rounds="${3:-5}"
export work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "load: $(uptime)"

bash "$root/tests/support/with_postgres.sh" bash -c '
  set -euo pipefail
  sql() { psql -X -q -At -v ON_ERROR_STOP=1 -c "$1"; }
  now() { date +%s%N; }
  sql "CREATE TABLE big (k bigint PRIMARY KEY, v varchar(20), i bigint, r double precision)"
  sql "INSERT INTO big SELECT n, '"'"'name'"'"' || (n % 977), n % 1000, n + 0.5 FROM generate_series(0, $rows - 1) AS n"
  sql "CREATE TABLE names (v varchar(20) PRIMARY KEY, w bigint)"
  sql "INSERT INTO names SELECT '"'"'name'"'"' || n, n FROM generate_series(0, 976) AS n"
  sql "CREATE TABLE small (k bigint PRIMARY KEY, v varchar(20), r double precision)"
  sql "INSERT INTO small SELECT n, '"'"'s'"'"' || n, n * 0.25 FROM generate_series(1, 100) AS n"
  sql "VACUUM ANALYZE"

  # The best time in ms of running the command ROUNDS times.
  best() {
    local least="" started ended
    for ((round = 0; round < rounds; round++)); do
      started=$(now)
      "$@" >/dev/null
      ended=$(now)
      local ms=$(((ended - started) / 1000))
      if [[ -z "$least" || $ms -lt $least ]]; then least=$ms; fi
    done
    echo "$least"
  }
  console() { "$reldb" --no-save --mode csv --connect "dbname=postgres" "$1"; }

  echo
  echo "(a) per statement, in microseconds: the console (mean of 200 in one session, less the"
  echo "    session'"'"'s start), the server'"'"'s planning + execution (EXPLAIN ANALYZE), the difference"
  printf "%-52s %9s %9s %9s\n" statement console server overhead
  : >"$work/none.rql"
  start=$(best console "$work/none.rql")
  while IFS= read -r statement; do
    for ((n = 0; n < 200; n++)); do echo "$statement"; done >"$work/many.rql"
    total=$(best console "$work/many.rql")
    per=$(((total - start) / 200))
    query=$("$reldb" --no-save --connect "dbname=postgres" -c "EXPLAIN SQL ${statement#SHOW }" |
      tr "\n" " " | sed "s/;[[:space:]]*\$//")
    server=$(for ((n = 0; n < 20; n++)); do echo "EXPLAIN (ANALYZE, FORMAT TEXT) $query;"; done |
      psql -X -q -At | awk "/Planning Time|Execution Time/ { sum += \$3 } END { printf \"%d\", sum * 1000 / 20 }")
    printf "%-52s %9d %9d %9d\n" "$statement" "$per" "$server" "$((per - server))"
  done <<STATEMENTS
SHOW small ;
SHOW SELECT ( k == 57 ) big ;
SHOW SELECT ( r > 20.0 && k < 30 ) small ;
SHOW GROUP ( ) ( COUNT ( * ) AS n , SUM ( r ) AS s ) small ;
SHOW PROJECT ( v ) small ;
SHOW small JOIN ( RENAME ( k , rv , r ) small ) ;
STATEMENTS

  echo
  echo "(b) on $rows rows, best of $rounds, in ms: the console, psql with the SQL by hand, the ratio"
  printf "%-8s %-58s %9s %9s %7s\n" query "" console psql ratio
  while IFS="|" read -r name statement handwritten; do
    echo "$statement" >"$work/one.rql"
    ours=$(best console "$work/one.rql")
    theirs=$(best psql -X -q -At -F , -c "$handwritten")
    printf "%-8s %-58s %9d %9d %7s\n" "$name" "$statement" "$((ours / 1000))" "$((theirs / 1000))" \
      "$(awk "BEGIN { printf \"%.2f\", $ours / $theirs }")"
  done <<QUERIES
SELECT|SHOW SELECT ( i < 50 ) big ;|SELECT k, v, i, r FROM big WHERE i < 50
GROUP|SHOW GROUP ( v ) ( SUM ( i ) AS s , COUNT ( * ) AS n ) big ;|SELECT v, sum(i), count(*) FROM big GROUP BY v
GROUP|SHOW GROUP ( v ) ( SUM ( r ) AS s , COUNT ( * ) AS n ) big ;|SELECT v, sum(r), count(*) FROM big GROUP BY v
JOIN|SHOW big JOIN ( SELECT ( w < 20 ) names ) ;|SELECT b.k, b.v, b.i, b.r, n.w FROM big AS b JOIN names AS n ON b.v = n.v WHERE n.w < 20
QUERIES
'
