#!/usr/bin/env bash
# Runs a command against a PostgreSQL server of its own: a cluster made by initdb in a
# temporary directory, started by pg_ctl listening only on a Unix socket in that directory (no
# TCP port), and stopped when the command ends, whatever its status. The command finds the
# server through PGHOST, PGPORT, PGUSER and PGDATABASE.
#   tests/support/with_postgres.sh build/default/tests/postgres_differential
# The server refuses to run as root: as root, the cluster belongs to RELDB_PG_USER (postgres
# by default) and runs through runuser. Exits 77 (skipped) when no server or no such user is
# found.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGUMENT]..." >&2
  exit 2
fi

bindir=""
if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
  bindir="$(dirname "$(command -v initdb)")"
else
  for candidate in /usr/lib/postgresql/*/bin; do
    [[ -x "$candidate/initdb" && -x "$candidate/pg_ctl" ]] && bindir="$candidate"
  done
fi
if [[ -z "$bindir" ]]; then
  echo "skipped: no PostgreSQL server found (initdb and pg_ctl; Debian's postgresql package)" >&2
  exit 77
fi

as_owner=()
if (($(id -u) == 0)); then
  owner="${RELDB_PG_USER:-postgres}"
  if ! id "$owner" >/dev/null 2>&1; then
    echo "skipped: running as root, and there is no user '$owner' to run the server" \
      "(set RELDB_PG_USER to an unprivileged user)" >&2
    exit 77
  fi
  as_owner=(runuser -u "$owner" --)
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/reldb-pg.XXXXXX")"
# The server's owner needs the directory; the socket in it is for the cluster's superuser,
# which is named after the user running this script.
if ((${#as_owner[@]})); then chown "$owner" "$dir"; fi
chmod 700 "$dir"
port=5432
stop() {
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT

(cd "$dir" && "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -U "$(id -un)" -A trust -E UTF8 \
  --locale=C --no-sync >"$dir/initdb.log" 2>&1) || {
  cat "$dir/initdb.log" >&2
  exit 1
}
(cd "$dir" && "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-c listen_addresses='' -k $dir -p $port -c fsync=off" start >/dev/null) || {
  cat "$dir/server.log" >&2
  exit 1
}

export PGHOST="$dir" PGPORT="$port" PGUSER="$(id -un)" PGDATABASE=postgres
status=0
"$@" || status=$?
exit "$status"
