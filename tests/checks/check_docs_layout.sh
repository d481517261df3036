#!/usr/bin/env bash
# The docs against the tree: README's layout table has a row for every
# top-level folder (but the hidden ones), every folder with a CMakeLists.txt of its own outside
# tests/ and bench/, and every top-level source file, and names no folder
# that is not there; and every file or folder the docs name in backticks
# (docs/*.md, README.md) and every folder design.md names is in the tree.
#
#   check_docs_layout.sh SOURCE
set -euo pipefail
root=$(realpath "$1")
cd "$root"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The tree: the repository's files, tracked or not but not ignored (or,
# outside a git checkout, every file but the build folders'), and the
# folders that hold them.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  tree=$(git ls-files --cached --others --exclude-standard)
else
  tree=$(find . \( -name 'build' -o -name 'build-*' -o -name node_modules \) -prune -o -type f -print |
    sed 's|^\./||')
fi
files=$(printf '%s\n' "$tree" | sed 's|.*/||' | sort -u)
folders=$(printf '%s\n' "$tree" | awk -F/ '{ path = $1; for (i = 2; i <= NF; ++i) { print path; path = path "/" $i } }' |
  sort -u)
include_roots=$(printf '%s\n' "$folders" | grep -E '(^|/)include$' || true)

# README's layout table: its first column, and what the top-level row names.
table=$(awk '/^## Layout/ { inside = 1; next } /^## / { inside = 0 } inside && /^\| (`|top level)/' README.md)
[ -n "$table" ] || fail "README.md has no layout table under \"## Layout\""
rows=$(printf '%s\n' "$table" | awk -F'|' '{ print $2 }' | grep -o '`[^`]*/`' | tr -d '`' | sed 's|/$||')
top_row=$(printf '%s\n' "$table" | grep '^| top level |' || true)

for row in $rows; do
  [ -d "$row" ] || fail "README's layout table has a row for $row/, which is not in the tree"
done
# Here-strings rather than pipes into grep -q: under pipefail, a grep that
# stops at its first match can leave the writer of a long list a SIGPIPE,
# and a match would read as none.
has_row() { grep -qx -- "$1" <<< "$rows"; }
for folder in $(printf '%s\n' "$folders" | grep -v -e / -e '^\.'); do
  has_row "$folder" || fail "README's layout table has no row for the top-level folder $folder/"
done
for cmake_list in $(printf '%s\n' "$tree" | grep '/CMakeLists.txt$' | grep -v -E '^(tests|bench)/'); do
  folder=$(dirname "$cmake_list")
  has_row "$folder" || fail "README's layout table has no row for $folder/, a folder with its own CMakeLists.txt"
done
for source in $(printf '%s\n' "$tree" | grep -v / | grep -E '\.(cpp|hpp)$'); do
  grep -q "\`$source\`" <<< "$top_row" ||
    fail "README's layout table's top-level row does not name $source"
done

# The files the docs name, and the folders design.md names: a path from
# the repository's root, from docs/ or from an include root, or a bare name
# found anywhere in the tree. What names a place outside the repository (a
# user's file, a variable, the build or install tree, a program built
# there) is not checked.
in_tree() {
  local name=$1 bare=${1%/}
  if [[ $bare == */* ]]; then
    local place
    for place in "$bare" "docs/$bare" $(printf '%s\n' "$include_roots" | sed "s|\$|/$bare|"); do
      grep -qxF -- "$place" <<< "$tree"$'\n'"$folders" && return 0
    done
    return 1
  fi
  if [[ $name == */ ]]; then
    grep -q -E "(^|/)${bare}$" <<< "$folders"
  else
    grep -qxF -- "$bare" <<< "$files"
  fi
}
source_file='\.(cpp|hpp|h|S|ld|sh|js|py|cmake|json|md)$'
for doc in README.md docs/*.md; do
  while read -r name; do
    case $name in
      '' | /* | '~'* | '$'* | *'{'* | *=* | build/* | libexec/*) continue ;;
    esac
    if [[ $name =~ $source_file ]] || [[ $doc == docs/design.md && $name == */ ]]; then
      in_tree "$name" || fail "$doc names $name, which is not in the tree"
    fi
  done < <(grep -o '`[^`]*`' "$doc" | tr -d '`' | awk '{ print $1 }' | sort -u)
done

if [ "$failures" -gt 0 ]; then
  echo "$failures of the docs' names do not match the tree"
  exit 1
fi
echo "README's layout table and the docs' file names match the tree"
