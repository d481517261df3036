#!/usr/bin/env bash
# lintian over the given packages, failing on any error or warning (notes
# and overrides aside). lintian wants no root: run as root, it runs as the
# user nobody, over a copy of the packages that nobody may read.
#
#   lintian.sh PACKAGE.deb...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: lintian.sh PACKAGE.deb..." >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  exec lintian --fail-on error,warning "$@"
fi
user=nobody
copy=$(mktemp -d "${TMPDIR:-/tmp}/kestra-lintian.XXXXXX")
trap 'rm -rf "$copy"' EXIT
packages=()
for package in "$@"; do
  cp "$package" "$copy/"
  packages+=("$copy/$(basename "$package")")
done
chmod 644 "${packages[@]}"
chown "$user" "$copy"
# Its home and its scratch space are the copy's folder.
setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups --reset-env \
  env HOME="$copy" TMPDIR="$copy" lintian --fail-on error,warning "${packages[@]}"
