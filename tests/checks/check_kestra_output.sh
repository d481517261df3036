#!/usr/bin/env bash
# kestra's answers on standard output (the help, the version) when standard
# output cannot take them: a full disk or a closed output is one line on
# standard error that says what was lost and why, and exit code 74, never
# success and never the "no terminal" of exit code 1.
#
#   check_kestra_output.sh KESTRA
set -euo pipefail
kestra=$(realpath "$1")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

full() { "$@" > /dev/full; }
closed() { "$@" >&-; }

# output, option, what the message names, the reason it gives
while read -r output option what reason; do
  set +e
  err=$("$output" env KESTRA_SPEAKER=none "$kestra" "$option" 2>&1 > /dev/null)
  got=$?
  set -e
  case=" $option to a $output output"
  [ "$got" -eq 74 ] || fail "$case exits $got, not 74"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$case gives not one line: $err"
  [[ $err == "kestra: cannot write the $what: ${reason//_/ }" ]] || fail "$case gives \"$err\""
done <<'CASES'
full --help help No_space_left_on_device
full -V version No_space_left_on_device
closed --help help Bad_file_descriptor
closed --version version Bad_file_descriptor
CASES

[ "$failures" -eq 0 ] && echo "PASS: kestra's help and version to an output that cannot take them"
exit $((failures != 0))
