#!/usr/bin/env bash
# kestra's options as its man page lists them are those its usage text
# lists, which comes from the program's own option table; README names
# every long one.
#
#   check_kestra_options.sh KESTRA MAN_PAGE README
set -euo pipefail
kestra=$1
man_page=$2
readme=$3

# "  -h, --help   show ...", "      --stored   lock ...", "      --user=NAME ..."
# and a long name alone on its line
from_usage=$("$kestra" --help | sed -nE 's/^  (-[A-Za-z], )? *(--[a-z-]+)([= ].*)?$/\1\2/p' |
  tr -d ' ' | tr ',' '\n' | sort)
# The .TP entries of the OPTIONS section, "--" itself left out.
from_man=$(awk '/^\.SH /{in_options = ($2 == "OPTIONS")} in_options && tagged {print; tagged = 0}
  in_options && /^\.TP/ {tagged = 1}' "$man_page" |
  grep -oE '\\-(\\-[a-z]|[A-Za-z])(\\-|[a-z])*' | sed 's/\\-/-/g' | grep -vx -- '--' | sort)

status=0
if [ "$from_usage" != "$from_man" ]; then
  echo "FAIL: the man page's options differ from kestra --help's:"
  diff <(echo "$from_usage") <(echo "$from_man") || true
  status=1
fi
[ -n "$from_usage" ] || { echo "FAIL: kestra --help lists no options"; status=1; }
# Each option's description starts in one column, on its first line and on
# every line it goes on to (below the name, for a name too long for the
# column), and no line is wider than the terminal's 80.
misaligned=$("$kestra" --help | awk '
  /^  (-[A-Za-z], |    )--[a-z-]/ { in_options = 1; start = match($0, /  [^ -]/); if (start > 0) column = start + 2 }
  in_options && /^$/ { in_options = 0 }
  in_options && !/^  (-[A-Za-z], |    )--/ && match($0, /[^ ]/) != column { print }
  length($0) > 80 { print }')
if [ -n "$misaligned" ]; then
  echo "FAIL: kestra --help has lines out of its columns:"
  echo "$misaligned"
  status=1
fi
for option in $(grep -- '^--' <<< "$from_usage"); do
  grep -q -- "$option" "$readme" || { echo "FAIL: README does not name $option"; status=1; }
done
exit $status
