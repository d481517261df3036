#!/usr/bin/env bash
# KESTRA.COM's first instructions run on any PC: the code that unpacks the
# program, and in the unpacked image the processor check and its refusal.
# Every instruction there is one an 8086 knows: no operand- or address-size
# prefix, no two-byte opcode, none of the 80186's additions.
# Usage: check_8086_start.sh NM OBJDUMP KESTRA.elf KESTRA.IMG UNPACK.elf KESTRA.COM
set -euo pipefail
nm=$1 objdump=$2 elf=$3 image=$4 unpack_elf=$5 com=$6

address() { "$nm" "$elf" | awk -v name="$1" '$3 == name { print "0x" $1 }'; }
unpack_address() { "$nm" "$unpack_elf" | awk -v name="$1" '$3 == name { print "0x" $1 }'; }

status=0
check_range() {
  local file=$1 from=$2 to=$3 what=$4
  local listing
  listing=$("$objdump" -D -b binary -m i8086 --adjust-vma=0x100 \
    --start-address="$from" --stop-address="$to" "$file" | grep -E '^ +[0-9a-f]+:')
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

# An empty UNPACK.elf: KESTRA.COM was built unpacked.
if [ -n "$unpack_elf" ]; then
  check_range "$com" "$(unpack_address _start)" "$(unpack_address kestra_dos_unpack_end)" \
    "the unpacking"
fi
check_range "$image" "$(address _start)" "$(address kestra_dos_on_386)" "the processor check"
check_range "$image" "$(address kestra_dos_old_processor)" \
  "$(address kestra_dos_old_processor_end)" "the refusal"
[ $status -eq 0 ] && echo "start: the unpacking, the processor check and its refusal are 8086 code"
exit $status
