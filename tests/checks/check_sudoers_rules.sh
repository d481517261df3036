#!/usr/bin/env bash
# The sudoers rules README and kestra(1) give for `kestra --all-consoles`:
# the same in both, valid for visudo, and, where this runs as root with
# mount namespaces, matching each form they document and no other, with
# the command left on the caller's terminal (no pseudo-terminal of sudo's).
# Those runs use a sudoers file of their own, mounted over /etc/sudoers in
# a namespace of the check's alone; the machine's is never touched.
#
#   check_sudoers_rules.sh README MAN_PAGE
# Exits 77, saying why, where visudo is missing.
set -euo pipefail
readme=$1
man_page=$2
PATH=$PATH:/usr/sbin:/sbin
command -v visudo > /dev/null || { echo "SKIP: visudo is not installed (sudo)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# README's indented block from its first line naming /usr/bin/kestra; the
# man page's .nf block that names it.
awk '/^      [^ ].*\/usr\/bin\/kestra/ {in_block = 1} in_block && !/^      / {exit}
  in_block {sub(/^      /, ""); print}' "$readme" > "$work/readme"
awk '/^\.nf/ {block = ""; next} /^\.fi/ {if (block ~ /\/usr\/bin\/kestra/) printf "%s", block; next}
  {block = block $0 "\n"}' "$man_page" | sed -e 's/\\-/-/g' -e 's/\\e/\\/g' > "$work/man"
status=0
if [ ! -s "$work/readme" ]; then
  echo "FAIL: README holds no sudoers rules for kestra"
  exit 1
fi
if ! diff -u "$work/readme" "$work/man"; then
  echo "FAIL: the man page's sudoers rules differ from README's"
  status=1
fi
if ! visudo -c -q -f "$work/readme"; then
  echo "FAIL: visudo refuses README's rules"
  exit 1
fi

if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2> /dev/null || ! id nobody > /dev/null 2>&1 ||
  ! command -v sudo > /dev/null || ! command -v script > /dev/null; then
  echo "PASS: the rules are the same in README and kestra(1), and visudo takes them" \
    "(not run through sudo: that needs root, mount namespaces, sudo and script)"
  exit $status
fi
# A stand-in for /usr/bin/kestra that says which terminal it runs on, the
# rules given to user nobody and without a password, over Debian's default
# of use_pty; everything else as written.
chmod 755 "$work"
printf '#!/bin/sh\nexec tty\n' > "$work/kestra"
chmod 755 "$work/kestra"
{
  echo 'Defaults use_pty'
  echo 'root ALL = (ALL:ALL) ALL'
  sed -e "s|/usr/bin/kestra|$work/kestra|g" -e 's|^%users ALL = (root) |nobody ALL = (root) NOPASSWD: |' \
    "$work/readme"
} > "$work/sudoers"
chmod 440 "$work/sudoers"

cat > "$work/inside.sh" << 'INSIDE'
set -u
work=$1
mount --bind "$work/sudoers" /etc/sudoers || exit 3
failures=0
allowed() {
  sudo -l -U nobody "$work/kestra" "$@" > /dev/null 2>&1
}
for form in "--all-consoles" "--all-consoles --stored"; do
  # shellcheck disable=SC2086
  allowed $form || { echo "FAIL: the rules refuse kestra $form"; failures=$((failures + 1)); }
done
for form in "" "--stored" "--set-password" "--all-consoles -- my pass" "--all-consoles --stored x" \
  "--all-consoles --set-password"; do
  # shellcheck disable=SC2086
  if allowed $form; then
    echo "FAIL: the rules let nobody run kestra $form as root"
    failures=$((failures + 1))
  fi
done
# The command's terminal is the caller's own.
caller=$(script -qc "tty; setpriv --reuid=nobody --regid=nogroup --clear-groups \
  sudo -n $work/kestra --all-consoles" /dev/null < /dev/null | tr -d '\r')
first=$(sed -n 1p <<< "$caller")
second=$(sed -n 2p <<< "$caller")
if [ -z "$first" ] || [ "$first" != "$second" ]; then
  echo "FAIL: under the rules the command runs on another terminal: $(tr '\n' ' ' <<< "$caller")"
  failures=$((failures + 1))
fi
exit $((failures != 0))
INSIDE
if unshare --mount --propagation private bash "$work/inside.sh" "$work"; then
  echo "PASS: the rules are the same in README and kestra(1), visudo takes them, and through" \
    "sudo they allow each documented form and no other, on the caller's terminal"
else
  status=1
fi
exit $status
