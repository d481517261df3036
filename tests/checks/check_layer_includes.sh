#!/usr/bin/env bash
# Each layer includes only what it may use: the lock program the console's
# chief header, the console the machine interface, and both only library
# headers that build freestanding.
set -euo pipefail
cd "$1"

freestanding='cstdint|cstddef|array|span|type_traits|limits|bit|utility|concepts'
status=0

check() {
  local layer=$1 allowed_quoted=$2 files=${3:-}
  local file line header
  while IFS= read -r file; do
    while IFS= read -r line; do
      if [[ $line =~ ^#include\ \"([^\"]+)\" ]]; then
        header=${BASH_REMATCH[1]}
        if ! [[ $header =~ ^($allowed_quoted)$ ]]; then
          echo "$file includes \"$header\", which $layer may not use"
          status=1
        fi
      elif [[ $line =~ ^#include\ \<([^\>]+)\> ]]; then
        header=${BASH_REMATCH[1]}
        if ! [[ $header =~ ^($freestanding)$ ]]; then
          echo "$file includes <$header>, which does not build freestanding"
          status=1
        fi
      fi
    done <"$file"
  done < <(if [ -n "$files" ]; then echo "$files"; else
    find "$layer" -maxdepth 1 \( -name '*.hpp' -o -name '*.cpp' \) | sort; fi)
}

check lock 'console/console\.hpp|lock/[a-z_]+\.hpp'
check console 'pc/pc\.hpp|console/[a-z_]+\.hpp'
# The machine interface itself; pc/'s other headers serve the machines.
check pc 'pc/pc\.hpp' pc/pc.hpp
[ $status -eq 0 ] && echo "layers: every include is one its layer may use"
exit $status
