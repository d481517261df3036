#!/usr/bin/env bash
# What the include roots cannot hold by themselves: no include climbs out of
# its folder with "..", the console uses only the machine interface of pc/
# (never the machines' kit, pc/kit/), and the lock program, the console,
# the machine interface, KESTRA.COM's entry point and kestra's launcher
# include only library headers that build freestanding.
set -euo pipefail
cd "$1"

freestanding='cstdint|cstddef|array|span|type_traits|limits|bit|utility|concepts'
status=0

check() {
  local allowed_quoted=$1
  shift
  local file line header
  for file in "$@"; do
    while IFS= read -r line; do
      if [[ $line =~ ^#include\ \"([^\"]+)\" ]]; then
        header=${BASH_REMATCH[1]}
        if ! [[ $header =~ ^($allowed_quoted)$ ]]; then
          echo "$file includes \"$header\", which its layer may not use"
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
  done
}

layer_files() { find "$@" \( -name '*.hpp' -o -name '*.cpp' \) | sort; }

# shellcheck disable=SC2046
check 'console/console\.hpp|lock/[a-z_]+\.hpp|[a-z_]+\.hpp' $(layer_files lock)
# verify_report.cpp, which only hosted builds compile, prints a failed
# check with the hosted library.
# shellcheck disable=SC2046
check 'pc/pc\.hpp|console/console\.hpp|console/text\.hpp|[a-z_]+\.hpp' \
  $(layer_files console | grep -v '^console/verify_report\.cpp$')
check '' pc/include/pc/pc.hpp
# The kit's freestanding parts, which the DOS PC builds on too: the text
# adapter's common part, the status word's bits and the platform handlers.
kit_freestanding='pc/kit/(text_adapter|numeric_status_bits|platform_handlers)\.hpp'
check 'pc/pc\.hpp' pc/kit/include/pc/kit/{text_adapter,numeric_status_bits,platform_handlers}.hpp
# The DOS PC: the machine interface, the kit's freestanding parts and its
# own headers; KESTRA.COM's entry point calls the program on it.
# The packer in pc/dos/tools/ is a host tool.
# shellcheck disable=SC2046
check "pc/pc\.hpp|$kit_freestanding|pc/dos/[a-z_]+\.hpp" $(layer_files pc/dos | grep -v '^pc/dos/tools/')
# shellcheck disable=SC2046
check 'pc/dos/dos_pc\.hpp|lock/program\.hpp' $(layer_files programs/kestra_dos)

# kestra's launcher, which has no C library: its own headers, and what it
# and the lock program agree on, a header with none either.
# shellcheck disable=SC2046
check 'linux_calls\.hpp|hand_over\.hpp' $(layer_files programs/launcher)
check '' programs/kestra/hand_over.hpp

# Every source sits in a layer's folder or a program's (programs/), none at
# the top, where no layer's rules would reach it.
loose=$(find . -maxdepth 1 \( -name '*.hpp' -o -name '*.cpp' \) | sort)
if [ -n "$loose" ]; then
  echo "sources at the top level, outside every layer and program folder:"
  echo "$loose"
  status=1
fi

climbing=$(grep -rn --include='*.hpp' --include='*.cpp' -E '^#include "(\.\./|.*/\.\./)' \
  pc console lock programs completion || true)
if [ -n "$climbing" ]; then
  echo "includes that climb out of their folder, past the include roots:"
  echo "$climbing"
  status=1
fi

[ $status -eq 0 ] && echo "layers: every include is one its layer may use"
exit $status
