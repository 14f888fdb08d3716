#!/bin/sh
# Installs what the build and the tests need (Debian), configures, builds
# and runs every test: under ctest, then each test binary shuffled with a
# printed seed.  Usage: scripts/test.sh [build-dir]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}

# Packages: compiler and build tools, GoogleTest, and the real programs the
# end-to-end tests drive (Info-ZIP zip/unzip, lrzsz for ZMODEM, faketime to
# move the door's clock in the time-accounting test, MultiMail and tmux for
# the test with a real QWKE reader, telnet (with tmux) for the telnet-line
# test with a real client), and clang with its libFuzzer runtime
# for the fuzz targets, with OpenSSL's SHA-256 as the reference of one.
packages="g++ cmake make libgtest-dev zip unzip lrzsz faketime multimail tmux clang libclang-rt-14-dev telnet libssl-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
  else
    echo "missing packages:$missing" >&2
    echo "run as root: apt-get install -y$missing" >&2
    exit 1
  fi
fi

"$here/scripts/check_os_headers.sh"
"$here/scripts/check_layers.sh"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300

# Every test binary once more, its tests in one process in a shuffled
# order, so that no test leans on what another left behind.  The seed is
# fixed, so a failure repeats; TOLVARN_TEST_SEED (0 to 99999) picks
# another order.
seed=${TOLVARN_TEST_SEED:-22}
echo "shuffled runs: --gtest_random_seed=$seed (TOLVARN_TEST_SEED=$seed repeats them)"
find "$build" -name '*_tests' -type f -perm -u+x ! -path '*/CMakeFiles/*' | sort |
  while IFS= read -r binary; do
    echo "shuffled: $binary"
    (cd "$(dirname "$binary")" && "$binary" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1)
  done

# The soak, briefly: calls on three nodes with faults injected (see the
# README for a long run).
"$build/soak" --calls 30 --nodes 3 --seed 18 --quiet

# Every fuzz target over its seeds and a fixed number of further inputs.
"$here/scripts/fuzz.sh" --check "$build/fuzz"
