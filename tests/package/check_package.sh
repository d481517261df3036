#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, its
# control fields (libasound2 among the dependencies), its contents list,
# its programs stripped and working from a throw-away root, and lintian
# with nothing to say but notes.
#
#   check_package.sh CPACK_CONFIG
set -euo pipefail
config=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cpack --config "$config" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack could not make the package"
  exit 1
fi
debs=("$work"/out/kestra_*.deb)
[ ${#debs[@]} -eq 1 ] || { fail "cpack made ${#debs[@]} packages"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestra ] || fail "Package is \"$(field Package)\""
[[ $(field Depends) == *libasound2* ]] || fail "Depends lacks libasound2: $(field Depends)"
[[ $(field Depends) == *libc6* ]] || fail "Depends lacks libc6: $(field Depends)"
for name in Version Architecture Maintainer Description Section Priority; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done

expected="./usr/bin/kestra
./usr/bin/kestra-sim
./usr/share/doc/kestra/README.md
./usr/share/doc/kestra/changelog.gz
./usr/share/doc/kestra/copyright
./usr/share/doc/kestra/docs/decisions.md
./usr/share/doc/kestra/docs/design.md
./usr/share/doc/kestra/docs/host.md
./usr/share/doc/kestra/docs/pictures.md
./usr/share/doc/kestra/docs/pictures/kestra.svg
./usr/share/doc/kestra/docs/speaker.md
./usr/share/man/man1/kestra-sim.1.gz
./usr/share/man/man1/kestra.1.gz"
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
if [ "$contents" != "$expected" ]; then
  fail "the contents differ from the list:"
  diff <(echo "$expected") <(echo "$contents") || true
fi
if dpkg-deb -c "$deb" | grep -v '^[-d]r..r..r.. root/root '; then
  fail "files not owned by root or not readable by all"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in kestra kestra-sim; do
  if readelf -S "$root/usr/bin/$program" | grep -q -e '\.symtab' -e '\.debug_'; then
    fail "$program is not stripped"
  fi
done
version=$("$root/usr/bin/kestra" --version | head -1)
[ "$version" = "kestra $(field Version)" ] || fail "kestra --version gives \"$version\""
"$root/usr/bin/kestra-sim" --tail x --screen 0.1 --until 1 | grep -q '^screen at 0.100 s' ||
  fail "kestra-sim from the package shows no screen"
zcat "$root/usr/share/man/man1/kestra.1.gz" | grep -q '^\.SH "EXIT STATUS"' ||
  fail "kestra(1) has no exit status section"

if command -v lintian > /dev/null; then
  # Notes (I:) and overrides aside, lintian must find nothing.
  if ! lintian --fail-on error,warning "$deb" 2> /dev/null; then
    fail "lintian finds fault with the package"
  fi
else
  echo "lintian is not installed (scripts/setup.sh installs it): not run"
fi

[ "$failures" -eq 0 ] && echo "PASS: $(basename "$deb"): fields, contents, stripped programs that run, lintian"
exit $((failures != 0))
