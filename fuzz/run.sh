#!/usr/bin/env bash
# Builds the front-end fuzz target (preset "fuzz", clang) and runs it for SECONDS seconds
# on a copy of fuzz/corpus, so the committed seeds stay as they are. Exits non-zero on any
# crash, leak or sanitizer report; a reproducer is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R fuzz/corpus/. "$work/"
mkdir -p build/fuzz/artifacts

# -close_fd_mask=1 silences the front end's console output, which would otherwise dominate
# the run time; sanitizer reports go to standard error and stay visible.
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  build/fuzz/fuzz/parse_fuzzer "$work" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -close_fd_mask=1 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/
