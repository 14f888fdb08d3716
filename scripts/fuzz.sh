#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer and the address and
# undefined-behaviour sanitizers in a build directory of their own, writes
# their seed corpora from the test fixtures, and runs each target.
#
#   scripts/fuzz.sh [--check] [build-dir]
#       --check: every target runs its seeds and a fixed number of further
#       inputs (the test script's run); otherwise only the build and seeds.
#
# A longer run of one target: see "Fuzzing" in the README.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
build=${1:-"$here/build-fuzz"}
mkdir -p "$build"
build=$(cd "$build" && pwd)  # the targets change directory; paths must be whole
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DTOLVARN_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
"$build/make_seeds" "$build/seeds" "$here"
[ "$check" = 1 ] || exit 0

# A fixed count of inputs per target, the seeds first; the seed of the
# mutations is fixed too, so a run is the same every time.
runs=2000
passed=0
failed=0
for target in "$build"/*_fuzz; do
  name=$(basename "$target" _fuzz)
  # New inputs go to a scratch corpus, so the seeds stay as written.
  scratch="$build/check-corpus/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  if "$target" -seed=1 -runs=$runs -max_len=8192 -rss_limit_mb=2048 -timeout=10 \
       -close_fd_mask=1 -artifact_prefix="$build/$name-" "$scratch" "$build/seeds/$name" \
       >"$build/$name.log" 2>&1; then
    echo "fuzz $name: $runs inputs, no fault"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED (see $build/$name.log)" >&2
    tail -n 30 "$build/$name.log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
