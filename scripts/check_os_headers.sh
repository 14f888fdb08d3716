#!/bin/sh
# The host's own headers belong in platform/*_posix.cc only; the rest of the
# door speaks in DOS terms through the platform headers.  Tests, test helpers
# benchmarks and fuzz targets may reach the host directly (ptys, fork,
# getrusage, open descriptors).
set -eu
cd "$(dirname "$0")/.."
pattern='#include <(unistd|termios|fcntl|poll|pty|dirent|spawn|signal|sys/[a-z]+)\.h>|\berrno\b'
hits=$(git ls-files '*.cc' '*.h' 2>/dev/null | grep -v -e '_posix\.cc$' -e '_test\.cc$' -e '^tests/' -e '^bench/' -e '^fuzz/' |
       xargs grep -nE "$pattern" 2>/dev/null || true)
if [ -n "$hits" ]; then
  echo "host headers outside platform/*_posix.cc:" >&2
  echo "$hits" >&2
  exit 1
fi
