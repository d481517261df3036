#!/usr/bin/env bash
# Draws the README's pictures with the commands the README shows under them,
# so the commands and the pictures cannot drift apart:
#
#   scripts/pictures.sh KESTRA_SIM            writes docs/pictures/*.svg again
#   scripts/pictures.sh --check KESTRA_SIM    fails unless they are current
#
# A picture command is a README line indented four blanks that runs
# build/kestra-sim with --svg docs/pictures/NAME.svg. Its words are taken
# as they stand, never through a shell.
set -euo pipefail

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
kestra_sim=$(realpath "${1:?usage: $0 [--check] KESTRA_SIM}")
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count=0
status=0
while IFS= read -r line; do
  if [[ $line =~ [^A-Za-z0-9\ ./:=_-] ]]; then
    echo "pictures: README's command holds a character that needs a shell: $line" >&2
    exit 1
  fi
  read -ra words <<<"$line"
  picture=
  for ((i = 1; i < ${#words[@]}; ++i)); do
    if [ "${words[i - 1]}" = --svg ]; then
      picture=${words[i]}
      words[i]=$work/picture.svg
    fi
  done
  words[0]=$kestra_sim
  if ! grep -qF "]($picture)" README.md; then
    echo "pictures: README runs a command for $picture but does not show it" >&2
    status=1
  fi
  "${words[@]}" >/dev/null
  count=$((count + 1))
  if [ $check -eq 1 ]; then
    if ! cmp -s "$work/picture.svg" "$picture"; then
      echo "pictures: $picture is not what its command in README draws; run make pictures" >&2
      status=1
    fi
  else
    mkdir -p "$(dirname "$picture")"
    mv "$work/picture.svg" "$picture"
    echo "pictures: drew $picture"
  fi
done < <(grep -E '^    build/kestra-sim .*--svg docs/pictures/[a-z0-9_-]+\.svg( |$)' README.md \
  | sed 's/^    //')

if [ $count -eq 0 ]; then
  echo "pictures: README shows no command that draws a picture" >&2
  exit 1
fi
[ $status -eq 0 ] && [ $check -eq 1 ] && echo "pictures: all $count current"
exit $status
