#!/usr/bin/env bash
# Installs reldb into a scratch prefix and builds the examples against it twice, through
# find_package and through pkg-config; each must print its expected_*.txt. The query example
# reaches the parser, and with it the library's own dependencies.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"  # the presets are found from the source directory

cmake --preset release >/dev/null
cmake --build --preset release
cmake --install "$root/build/release" --prefix "$work/prefix" >/dev/null

cmake -S "$root/examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/select_example" | diff -u "$root/examples/expected_output.txt" -
"$work/cmake/query_example" | diff -u "$root/examples/expected_query_output.txt" -

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046  # pkg-config's output is a list of words
c++ "$root/examples/select_example.cpp" -o "$work/pc_example" $(pkg-config --cflags --libs reldb)
"$work/pc_example" | diff -u "$root/examples/expected_output.txt" -
# shellcheck disable=SC2046
c++ "$root/examples/query_example.cpp" -o "$work/pc_query" $(pkg-config --cflags --libs reldb)
"$work/pc_query" | diff -u "$root/examples/expected_query_output.txt" -

test -x "$work/prefix/bin/reldb" && test -x "$work/prefix/bin/reldb-demo"
echo "installed package: find_package and pkg-config consumers print the expected tables"
