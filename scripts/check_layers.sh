#!/bin/sh
# The door's folders stand on each other in one direction:
#   text -> platform -> core -> ui -> qwk -> rep -> door
# A library source may include its own folder and those to its left, never
# one to its right.  Tests and test helpers may reach the sample BBS and the
# shared test helpers besides.
set -eu
cd "$(dirname "$0")/.."
layers="text platform core ui qwk rep door"
status=0
below=""
for layer in $layers; do
  allowed="$below $layer"
  files=$(git ls-files "$layer/*.cc" "$layer/*.h" 2>/dev/null | grep -v -e '_test\.cc$' -e '_test_helper\.h$' -e '_test_fixture\.h$' || true)
  for f in $files; do
    for inc in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$f" | sort -u); do
      case " $allowed " in
        *" $inc "*) ;;
        *) echo "$f includes $inc/, above its layer $layer" >&2; status=1 ;;
      esac
    done
  done
  below="$allowed"
done
exit $status
