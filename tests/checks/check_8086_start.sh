#!/usr/bin/env bash
# KESTRA.COM's processor check and its refusal run on any PC: every
# instruction from the entry to the 386's part, and the refusal, is one an
# 8086 knows. No operand- or address-size prefix, no two-byte opcode, none
# of the 80186's additions.
# Usage: check_8086_start.sh NM OBJDUMP KESTRA.elf KESTRA.COM
set -euo pipefail
nm=$1 objdump=$2 elf=$3 com=$4

address() { "$nm" "$elf" | awk -v name="$1" '$3 == name { print "0x" $1 }'; }

status=0
check_range() {
  local from=$1 to=$2 what=$3
  local listing
  listing=$("$objdump" -D -b binary -m i8086 --adjust-vma=0x100 \
    --start-address="$from" --stop-address="$to" "$com" | grep -E '^ +[0-9a-f]+:')
  if [ -z "$listing" ]; then
    echo "$what: nothing to check"
    status=1
    return
  fi
  local bad
  bad=$(echo "$listing" | awk -F'\t' '{ split($2, bytes, " ");
      if (bytes[1] ~ /^(66|67|0f|c0|c1|60|61|62|68|69|6a|6b|6c|6d|6e|6f|c8|c9)$/) print }')
  if [ -n "$bad" ]; then
    echo "$what: instructions an 8086 does not know:"
    echo "$bad"
    status=1
  fi
}

check_range "$(address _start)" "$(address kestra_dos_on_386)" "the processor check"
check_range "$(address kestra_dos_old_processor)" "$(address kestra_dos_old_processor_end)" \
  "the refusal"
[ $status -eq 0 ] && echo "start: the processor check and its refusal are 8086 code"
exit $status
