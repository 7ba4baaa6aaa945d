#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", clang) and runs each for SECONDS seconds on a copy of
# its seed corpus, so the committed seeds stay as they are: parse_fuzzer (the checking front
# end, seeds in fuzz/corpus) and session_fuzzer (the running mode, seeds in
# fuzz/session_corpus). Name targets after SECONDS to run only those. Exits non-zero on any
# crash, leak, sanitizer report or invariant violation; a reproducer is left in
# build/fuzz/artifacts/TARGET-*. RELDB_FUZZ_BUILD names another build directory. session_fuzzer
# runs each input at one thread or at eight, as a hash of the input says; RELDB_FUZZ_THREADS
# fixes the count.
#
#   fuzz/run.sh 60                    both targets, 60 seconds each
#   fuzz/run.sh 300 session_fuzzer    the running mode only
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [parse_fuzzer|session_fuzzer]..." >&2
  exit 2
fi
shift || true
targets=("$@")
((${#targets[@]})) || targets=(parse_fuzzer session_fuzzer)

declare -A corpus=([parse_fuzzer]=fuzz/corpus [session_fuzzer]=fuzz/session_corpus)
declare -A options=([parse_fuzzer]="" [session_fuzzer]="-dict=fuzz/session.dict")
for target in "${targets[@]}"; do
  if [[ -z "${corpus[$target]:-}" ]]; then
    echo "fuzz/run.sh: unknown target $target" >&2
    exit 2
  fi
done

build="${RELDB_FUZZ_BUILD:-build/fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cp -R "${corpus[$target]}/." "$work/"
  echo "== $target for $seconds seconds"
  # -close_fd_mask=1 silences what the targets print on standard output, which would
  # otherwise dominate the run time; sanitizer reports go to standard error and stay visible.
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$target" "$work" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" ${options[$target]}
  rm -rf "$work"
done
