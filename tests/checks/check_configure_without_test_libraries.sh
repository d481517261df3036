#!/usr/bin/env bash
# A plain configure where a library only the tests or kestra-sim need is
# missing: it succeeds, says what it leaves out, and still builds kestra.
# Each library is hidden from CMake's search as if it were not installed.
#
#   check_configure_without_test_libraries.sh CMAKE GENERATOR SOURCE
set -euo pipefail
cmake=$1
generator=$2
source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# hidden package | what configuring must say | a target that must not be there
cases=(
  "GTest|The GoogleTest tests left out: GoogleTest|console_test"
  "nlohmann_json|kestra-sim not built: nlohmann/json|kestra-sim"
  "PkgConfig|The host's tests left out: pkg-config|kestra_test"
  "pugixml|kestra-sim's picture tests left out: pugixml|kestra_sim_picture_test"
)
for case in "${cases[@]}"; do
  IFS='|' read -r package message absent <<< "$case"
  build="$work/$package"
  if ! "$cmake" -G "$generator" -Wno-dev -S "$source" -B "$build" \
    "-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON" > "$work/$package.log" 2>&1; then
    cat "$work/$package.log"
    fail "configuring without $package failed"
    continue
  fi
  grep -qF -- "$message" "$work/$package.log" || fail "without $package, configuring does not say \"$message\""
  # A dry run (-n, which Ninja and Make both know) builds nothing and
  # fails only for a target that is not there.
  has_target() { "$cmake" --build "$build" --target "$1" -- -n > /dev/null 2>&1; }
  has_target kestra || fail "without $package, there is no kestra to build"
  if has_target "$absent"; then
    fail "without $package, $absent is still built"
  fi
done

[ "$failures" -eq 0 ] && echo "PASS: configured without each of ${#cases[@]} libraries, each named, kestra still there"
exit $((failures != 0))
