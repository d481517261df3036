#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build, its
# control fields (libasound2 among the dependencies), its contents list,
# installed by dpkg into a throw-away root, its programs stripped and
# working from there, its README and copyright written for an installed
# user, its unit for the machine's sleep passed by systemd-analyze verify,
# removed again without a trace, and lintian with nothing to say but notes.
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
./usr/lib/systemd/system/kestra-sleep@.service
./usr/libexec/kestra/kestra-lock
./usr/share/doc/kestra/README.md
./usr/share/doc/kestra/changelog.gz
./usr/share/doc/kestra/copyright
./usr/share/doc/kestra/docs/benchmarks.md
./usr/share/doc/kestra/docs/decisions.md
./usr/share/doc/kestra/docs/design.md
./usr/share/doc/kestra/docs/dos.md
./usr/share/doc/kestra/docs/host.md
./usr/share/doc/kestra/docs/kestra-sim-report.schema.json
./usr/share/doc/kestra/docs/pictures.md
./usr/share/doc/kestra/docs/pictures/kestra.svg
./usr/share/doc/kestra/docs/security.md
./usr/share/doc/kestra/docs/speaker.md
./usr/share/doc/kestra/docs/testing.md
./usr/share/doc/kestra/docs/x87.md
./usr/share/lintian/overrides/kestra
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

# Installed with dpkg into a throw-away root of its own, which knows no other
# package: dpkg names each dependency it cannot find, and installs anyway.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
as_root=()
if [ "$(id -u)" -ne 0 ] && command -v fakeroot > /dev/null; then
  as_root=(fakeroot)
fi
dpkg_here=("${as_root[@]}" dpkg --root="$root" --force-not-root --log=/dev/null)
if "${dpkg_here[@]}" --force-depends -i "$deb" > "$work/dpkg.log" 2>&1; then
  grep -q "depends on libasound2" "$work/dpkg.log" || fail "dpkg -i did not ask for libasound2"
else
  cat "$work/dpkg.log"
  fail "dpkg -i failed"
  dpkg-deb -x "$deb" "$root"
fi
for program in bin/kestra bin/kestra-sim libexec/kestra/kestra-lock; do
  if readelf -S "$root/usr/$program" | grep -q -e '\.symtab' -e '\.debug_'; then
    fail "$program is not stripped"
  fi
done
version=$("$root/usr/bin/kestra" --version | head -1)
[ "$version" = "kestra $(field Version)" ] || fail "kestra --version gives \"$version\""
"$root/usr/bin/kestra-sim" --tail x --screen 0.1 --until 1 | grep -q '^screen at 0.100 s' ||
  fail "kestra-sim from the package shows no screen"
doc="$root/usr/share/doc/kestra"
if grep -n 'build/kestra' "$doc/README.md"; then
  fail "the installed README sends its reader to build/"
fi
grep -q '^    kestra-sim --tail ' "$doc/README.md" || fail "the installed README shows no kestra-sim example"
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no MIT (Expat) licence"
zcat "$root/usr/share/man/man1/kestra.1.gz" | grep -q '^\.SH "EXIT STATUS"' ||
  fail "kestra(1) has no exit status section"
# The unit as installed: what systemd-analyze verify finds in it (nothing
# at all, warnings included), beside the system's own targets and slices,
# which it is ordered against; its command, and its place before sleep.
unit="$root/usr/lib/systemd/system/kestra-sleep@.service"
if [ ! -f "$unit" ]; then
  fail "no kestra-sleep@.service installed"
elif ! command -v systemd-analyze > /dev/null; then
  fail "systemd-analyze is not installed (scripts/setup.sh installs systemd)"
else
  verify_root="$work/verify"
  mkdir -p "$verify_root/etc/systemd/system"
  cp -a "$root/usr" "$verify_root/"
  cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$verify_root/etc/systemd/system/"
  if ! said=$(MANPATH="$verify_root/usr/share/man" systemd-analyze verify --root="$verify_root" \
    'kestra-sleep@.service' 2>&1) || [ -n "$said" ]; then
    fail "systemd-analyze verify finds fault with kestra-sleep@.service: $said"
  fi
  for line in 'Type=forking' 'Before=sleep.target' 'WantedBy=sleep.target' \
    'ExecStart=/usr/bin/kestra --all-consoles --stored --detach --user=%i'; do
    grep -qxF -- "$line" "$unit" || fail "kestra-sleep@.service lacks the line $line"
  done
fi
if [ -s "$root/var/lib/dpkg/status" ]; then
  "${dpkg_here[@]}" -r kestra > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
  left=$(find "$root" -path "$root/var" -prune -o -type f -print)
  [ -z "$left" ] || fail "dpkg -r left files behind: $left"
fi

if command -v lintian > /dev/null; then
  # Notes (I:) and overrides aside, lintian must find nothing.
  if ! lintian --fail-on error,warning "$deb" 2> /dev/null; then
    fail "lintian finds fault with the package"
  fi
else
  echo "lintian is not installed (scripts/setup.sh installs it): not run"
fi

[ "$failures" -eq 0 ] && echo "PASS: $(basename "$deb"): fields, contents, dpkg -i and -r, stripped programs that run, notes, the sleep unit, lintian"
exit $((failures != 0))
