#!/usr/bin/env bash
# The console and the lock program, compiled as for a real PC (freestanding,
# no exceptions, no RTTI), may reach nothing outside themselves but the
# machine interface and the four memory primitives a compiler may call.
set -euo pipefail
nm=$1
shift

symbols() { "$nm" --format=posix "$@" | awk '{ print $1 }' | sort -u; }
defined=$(symbols --defined-only "$@")
needed=$(symbols --undefined-only "$@")

foreign=()
for symbol in $needed; do
  case "$symbol" in
    memcpy | memmove | memset | memcmp) continue ;;
  esac
  grep -qxF "$symbol" <<<"$defined" && continue
  foreign+=("$symbol")
done

if [ ${#foreign[@]} -ne 0 ]; then
  echo "console/ and lock/ need what a real PC does not give them:"
  printf '  %s\n' "${foreign[@]}" | c++filt
  exit 1
fi
echo "freestanding: $# objects, $(wc -w <<<"$needed") references, all their own or memory primitives"
