#!/bin/sh
# Builds the door, writes the sample BBS into a scratch directory and starts
# a local call on it in this terminal, as the sysop's LOCALUSER caller.
# Usage: scripts/demo.sh [scratch-dir]      (default: ./demo-bbs)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
scratch=${1:-"$PWD/demo-bbs"}

echo "Building the door in $build (the first build takes a while) ..."
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tolvarn make_sample_bbs door_files

rm -rf "$scratch"
mkdir -p "$scratch/TOLVARN"
# The hints stay in a file: the call's first screen clears the terminal.
"$build/make_sample_bbs" "$scratch" | tee "$scratch/HINTS.TXT"
# Installed as a sysop would: the door keeps TOLVARN.DAT beside itself, so
# each demo starts with a program directory of its own (a new caller).
cp "$build/tolvarn" "$build"/*.OEC "$build/zsend" "$build/zrecv" "$scratch/TOLVARN/"

# The sample BBS keeps the DOS paths of a real installation (C:\OPUS\...);
# drive C: is the scratch directory.
export TOLVARN_DRIVE_C="$scratch"
export OPUS='C:\OPUS\OPUS'
cd "$scratch"
echo
echo "These hints are kept in $scratch/HINTS.TXT."
if ! [ -t 0 ] || ! [ -t 1 ]; then
  # Without a terminal there is nobody to answer the call's screens: show
  # what the door finds instead, and end.
  echo "No terminal: the demo call needs one (run scripts/demo.sh in a terminal)."
  echo "What a call would find:"
  echo
  status=0
  "$scratch/TOLVARN/tolvarn" --check "$scratch/TOLVARN.CFG" </dev/null || status=$?
  echo
  echo "tolvarn --check ended with exit code $status"
  exit $status
fi
printf 'Press Enter to start the local call ... '
read -r _ || true
status=0
"$scratch/TOLVARN/tolvarn" "$scratch/TOLVARN.CFG" || status=$?
echo
echo "tolvarn ended with exit code $status"
echo "log:              $scratch/TOLVARN.LOG"
echo "packets (D):      $scratch/LOCALQWK/"
echo "reply packets (U) are taken from $scratch/LOCALREP/"
echo "hints:            $scratch/HINTS.TXT"
exit $status
