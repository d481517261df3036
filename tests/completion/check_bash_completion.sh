#!/usr/bin/env bash
# The bash completion of kestra and kestra-sim as installed: every option
# their --help lists is offered, and the values of the options that take
# one of a set; nothing is offered for kestra's password. With
# bash-completion present, it also finds the installed scripts itself.
#
#   check_bash_completion.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$work/prefix" > /dev/null
completions="$work/prefix/share/bash-completion/completions"

# What bash offers for LINE, the cursor at its end, one a line, sorted.
offered() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  # bash's own words, split at its word breaks as readline splits them
  COMP_WORDS=()
  read -r -a COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function_name
  function_name=$(complete -p "${COMP_WORDS[0]}" | sed -nE 's/.*-F ([^ ]+) .*/\1/p')
  "$function_name" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# `offered LINE` must be exactly the words WANTED (blank-separated).
expect() {
  local line=$1 wanted got
  wanted=$(tr ' ' '\n' <<< "$2" | grep -v '^$' | LC_ALL=C sort || true)
  got=$(offered "$line" | grep -v '^$' || true)
  if [ "$got" != "$wanted" ]; then
    fail "\"$line\" offers [${got//$'\n'/ }], not [${wanted//$'\n'/ }]"
  fi
}

# The options a program's --help lists: "  -h, --help ..." and "  --tail TEXT ...".
options_of() {
  "$1" --help | sed -nE 's/^  +(-[A-Za-z], )?(--[a-z-]+).*/\1 \2/p' | tr -d ',' | tr ' ' '\n' |
    grep -v '^$' | LC_ALL=C sort
}

# shellcheck source=/dev/null
source "$completions/kestra"
# shellcheck source=/dev/null
source "$completions/kestra-sim"

for program in kestra kestra-sim; do
  options=$(options_of "$build/$program")
  [ "$(wc -l <<< "$options")" -ge 4 ] || fail "$program --help lists too few options: $options"
  expect "$program " "$options"
  expect "$program -" "$options"
done
expect "kestra --st" "--stored"
expect "kestra --stored --all" "--all-consoles"
# The password is the rest: nothing is offered in it, nor after "--".
expect "kestra secret -" ""
expect "kestra -- -" ""
expect "kestra secret " ""

expect "kestra-sim --adapter " "mda cga ega vga"
expect "kestra-sim --adapter c" "cga"
expect "kestra-sim --adapter=" "mda cga ega vga"
expect "kestra-sim --adapter=e" "ega"
expect "kestra-sim --mode " "0 1 2 3 7"
expect "kestra-sim --fault 5:" "invalid zero-divide overflow"
expect "kestra-sim --fault=1.5:z" "zero-divide"
expect "kestra-sim --fault " ""
expect "kestra-sim --json --until 3 --ev" "--events"
# An option's value is not taken for an option, nor completed as one.
expect "kestra-sim --tail --ad" ""
expect "kestra-sim --tail x --ad" "--adapter"
mkdir "$work/pictures" && touch "$work/pictures/run.svg"
expect "kestra-sim --svg $work/pictures/r" "$work/pictures/run.svg"
expect "kestra-sim --svg=$work/pictures/r" "$work/pictures/run.svg"

# bash-completion loads each script when its program is first completed,
# from share/bash-completion/completions of the data folders (/usr/share
# for the package).
framework=/usr/share/bash-completion/bash_completion
if [ -r "$framework" ]; then
  for program in kestra kestra-sim; do
    found=$(XDG_DATA_DIRS="$work/prefix/share" bash --norc --noprofile -c \
      "source $framework; complete -r $program 2> /dev/null; _completion_loader $program; complete -p $program" 2>&1 || true)
    [[ $found == *"-F _${program//-/_} $program"* ]] ||
      fail "bash-completion does not load $program's script from the prefix: $found"
  done
else
  echo "bash-completion is not installed (scripts/setup.sh installs it): its loading not tried"
fi

[ "$failures" -eq 0 ] && echo "PASS: bash completes every option of kestra and kestra-sim, and the values of the fixed sets"
exit $((failures != 0))
