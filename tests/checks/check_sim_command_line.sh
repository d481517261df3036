#!/usr/bin/env bash
# kestra-sim's command line as a user meets it: --help and --version answer
# on standard output, a bad option is one line and exit code 2, and every
# kestra-sim example in README.md reports at least one screen.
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

for option in -h --help; do
  out=$("$sim" "$option") || fail "$option exits $?"
  [[ $out == "Usage: kestra-sim "* ]] || fail "$option does not start with the usage line"
  for listed in --tail --env --adapter --mode --page --dos --memory-short --start --keys \
    --screen --until --json --svg; do
    grep -q -- "  $listed " <<< "$out" || fail "$option does not list $listed"
  done
done
for option in -V --version; do
  out=$("$sim" "$option") || fail "$option exits $?"
  [[ $out == "kestra-sim "[0-9]* ]] || fail "$option gives \"$out\""
done

set +e
err=$("$sim" --no-such-option 2>&1 > /dev/null)
code=$?
set -e
[ "$code" -eq 2 ] || fail "an unknown option exits $code, not 2"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "an unknown option gives more than one line"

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

[ "$failures" -eq 0 ] && echo "PASS: kestra-sim's help, version, errors and $examples README examples"
exit $((failures != 0))
