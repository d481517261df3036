#!/usr/bin/env bash
# kestra-sim's command line as a user meets it: --help and --version answer
# on standard output, a bad option is one line and exit code 2, a report
# that cannot be written one line and exit code 1, and every kestra-sim
# example in README.md reports at least one screen.
#
#   check_sim_command_line.sh KESTRA_SIM README
set -euo pipefail
sim=$(realpath "$1")
readme=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The option list itself is held to the man page by kestra_sim_test.
for option in -h --help; do
  out=$("$sim" "$option") || fail "$option exits $?"
  [[ $out == "Usage: kestra-sim "* ]] || fail "$option does not start with the usage line"
done
for option in -V --version; do
  out=$("$sim" "$option") || fail "$option exits $?"
  [[ $out == "kestra-sim "[0-9]* ]] || fail "$option gives \"$out\""
done

# Exit codes: 2 for a bad command line, 1 for a report that could not be
# written (a full disk, a closed standard output, a picture's folder that
# does not exist), each with one line that says why.
expect_exit() {
  local code=$1 why=$2
  shift 2
  set +e
  err=$("$@" 2>&1 > /dev/null)
  local got=$?
  set -e
  [ "$got" -eq "$code" ] || fail "$why exits $got, not $code"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$why gives not one line: $err"
  [[ $err == "kestra-sim: "* ]] || fail "$why gives \"$err\""
}
expect_exit 2 "an unknown option" "$sim" --no-such-option
full() { "$@" > /dev/full; }
closed() { "$@" >&-; }
expect_exit 1 "a JSON report to a full disk" full "$sim" --tail a --screen 1 --until 5 --json
expect_exit 1 "a text report to a full disk" full "$sim" --tail a --screen 1 --until 5
expect_exit 1 "the usage to a full disk" full "$sim" --help
expect_exit 1 "a report to a closed standard output" closed "$sim" --tail a --until 5
expect_exit 1 "a picture in a folder that does not exist" "$sim" --until 1 --svg /nonexistent/run.svg
expect_exit 1 "a picture to a full disk" "$sim" --until 1 --svg /dev/full
expect_exit 1 "the version to a closed standard output" closed "$sim" --version
[[ $(full "$sim" --help 2>&1) == "kestra-sim: cannot write the help: "* ]] ||
  fail "the usage to a full disk is not named as the help"
[[ $(closed "$sim" -V 2>&1) == "kestra-sim: cannot write the version: "* ]] ||
  fail "the version to a closed standard output is not named as the version"
[[ $("$sim" --until 1 --svg /dev/full 2>&1 > /dev/null) == "kestra-sim: cannot write /dev/full"* ]] ||
  fail "a picture to a full disk is not named"
[[ $(full "$sim" --until 1 2>&1) == *"No space left on device"* ]] ||
  fail "a full disk is not named as the reason"

# The memory figure the usage gives is where the program starts: with a
# byte less it cannot.
least=$("$sim" --help | tr '\n' ' ' | sed -nE 's/.*what is left above ([0-9]+) bytes.*/\1/p')
[[ $least =~ ^[0-9]+$ ]] || fail "the usage gives no least memory"
[[ $("$sim" --memory "$least" --until 1) == *"still running at 1.000 s"* ]] ||
  fail "the program does not run in the $least bytes the usage gives"
[[ $("$sim" --memory $((least - 1)) --until 1) == *"end at 0.000 s"* ]] ||
  fail "the program runs in less than the $least bytes the usage gives"

# The examples run in a directory of their own, where a picture they draw
# finds its folder and is thrown away.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
examples=0
while IFS= read -r line; do
  examples=$((examples + 1))
  command=${line#*build/kestra-sim}
  command=${command%%#*}
  if [[ $command =~ --svg\ ([^ ]+) ]]; then
    mkdir -p "$work/$(dirname "${BASH_REMATCH[1]}")"
  fi
  out=$(cd "$work" && eval "\"\$sim\" $command") || fail "README example exits $?: $line"
  if ! grep -q -e '^screen at ' -e '"screens":\[{' <<< "$out"; then
    fail "README example shows no screen: $line"
  fi
done < <(grep -E '^    build/kestra-sim ' "$readme")
[ "$examples" -gt 0 ] || fail "README gives no kestra-sim example"

[ "$failures" -eq 0 ] && echo "PASS: kestra-sim's help, version, exit codes and $examples README examples"
exit $((failures != 0))
