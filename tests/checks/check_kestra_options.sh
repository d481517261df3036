#!/usr/bin/env bash
# kestra's options as its man page lists them are those its usage text
# lists, which comes from the program's own option table; README names
# every long one; the exit statuses the usage text gives are those of the
# man page.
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
# "Exit status: 0 unlocked, ...; 1 no terminal, ...; 2 ..." and the
# EXIT STATUS section's ".TP" and ".B 0" entries.
statuses_usage=$("$kestra" --help | awk '/^Exit status:/ {in_status = 1} in_status && /^$/ {in_status = 0}
  in_status {printf "%s ", $0}' | grep -oE '(Exit status:|;) [0-9]+ ' | grep -oE '[0-9]+' | tr '\n' ' ')
statuses_man=$(awk '/^\.SH /{in_status = ($0 ~ /EXIT STATUS/)} in_status && tagged {print $2; tagged = 0}
  in_status && /^\.TP/ {tagged = 1}' "$man_page" | tr '\n' ' ')
if [ "$statuses_usage" != "$statuses_man" ] || [ -z "$statuses_usage" ]; then
  echo "FAIL: kestra --help gives the exit statuses '$statuses_usage', the man page '$statuses_man'"
  status=1
fi
for option in $(grep -- '^--' <<< "$from_usage"); do
  grep -q -- "$option" "$readme" || { echo "FAIL: README does not name $option"; status=1; }
done
exit $status
