#!/usr/bin/env bash
# kestra's launcher runs before anything could set up a library for it: the
# kernel maps it and jumps to its first instruction. So it must ask for no
# dynamic loader, link no shared library, and need no relocation (nobody
# would apply one).
#
#   check_launcher.sh READELF LAUNCHER
set -euo pipefail
readelf=$1
launcher=$2
failures=0
if "$readelf" -lW "$launcher" | grep 'INTERP' > /dev/null; then
  echo "FAIL: the launcher asks for a dynamic loader"
  failures=$((failures + 1))
fi
if "$readelf" -dW "$launcher" | grep 'NEEDED' > /dev/null; then
  echo "FAIL: the launcher links a shared library:"
  "$readelf" -dW "$launcher" | grep NEEDED
  failures=$((failures + 1))
fi
relocations=$("$readelf" -rW "$launcher")
if ! grep -q 'There are no relocations in this file' <<< "$relocations"; then
  echo "FAIL: the launcher needs relocations:"
  echo "$relocations"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "PASS: no loader, no shared library, no relocation"
exit $((failures != 0))
