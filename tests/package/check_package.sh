#!/usr/bin/env bash
# The Debian packages as a user gets them: made by CPack from this build,
# kestra and kestra-sim, their control fields (dependencies from
# dpkg-shlibdeps, libasound2 only recommended), their contents lists,
# installed by dpkg into a throw-away root (and by a plain cmake --install,
# without the package's lintian override), their programs stripped and
# working from there, their notes written for an installed user, the
# sleep unit passed by systemd-analyze verify, removed again without a
# trace, and lintian, run as an ordinary user, with nothing to say but
# notes. The maintainer is a test's own, given as Debian's tools
# take one; without one, making the packages warns.
#
#   check_package.sh CPACK_CONFIG SOURCE_DIR
set -euo pipefail
# A grep that reads what a pipe gives it to the end: grep -q stops at its
# first match, and under pipefail the writer's SIGPIPE would read as none.
config=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

maintainer="KESTRA package test <package-test@example.net>"
if ! DEBFULLNAME="KESTRA package test" DEBEMAIL=package-test@example.net \
  cpack --config "$config" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack could not make the packages"
  exit 1
fi
grep -q "maintainer is unset" "$work/cpack.log" && fail "cpack found no maintainer in DEBFULLNAME, DEBEMAIL"
lock_deb=$(echo "$work"/out/kestra_*.deb)
sim_deb=$(echo "$work"/out/kestra-sim_*.deb)
for deb in "$lock_deb" "$sim_deb"; do
  [ -f "$deb" ] || { fail "cpack made no $(basename "$deb")"; ls "$work/out"; exit 1; }
done
[ "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] || fail "cpack made more than two packages"

field() { dpkg-deb -f "$1" "$2"; }
# The unit that locks before the machine sleeps.
unit="./usr/lib/systemd/system/kestra-sleep@.service"
for package in kestra kestra-sim; do
  if [ "$package" = kestra ]; then
    deb=$lock_deb
    expected="./usr/bin/kestra
./usr/libexec/kestra/kestra-lock
./usr/share/bash-completion/completions/kestra
./usr/share/doc/kestra/README.md.gz
./usr/share/doc/kestra/changelog.gz
./usr/share/doc/kestra/copyright
./usr/share/doc/kestra/security.md.gz
./usr/share/lintian/overrides/kestra
./usr/share/man/man1/kestra.1.gz
./usr/share/zsh/vendor-completions/_kestra${unit:+
$unit}"
  else
    deb=$sim_deb
    expected="./usr/bin/kestra-sim
./usr/share/bash-completion/completions/kestra-sim
./usr/share/doc/kestra-sim/changelog.gz
./usr/share/doc/kestra-sim/copyright
./usr/share/doc/kestra-sim/kestra-sim-report.schema.json.gz
./usr/share/man/man1/kestra-sim.1.gz
./usr/share/zsh/vendor-completions/_kestra-sim"
  fi
  [ "$(field "$deb" Package)" = "$package" ] || fail "$package: Package is \"$(field "$deb" Package)\""
  [ "$(field "$deb" Maintainer)" = "$maintainer" ] || fail "$package: Maintainer is \"$(field "$deb" Maintainer)\""
  for name in Version Architecture Description Section Priority; do
    [ -n "$(field "$deb" "$name")" ] || fail "$package: no $name field"
  done
  # Shared, as Debian links them: dpkg-shlibdeps names the C++ library.
  for library in libc6 libstdc++6; do
    [[ $(field "$deb" Depends) == *"$library "* ]] || fail "$package: Depends lacks $library: $(field "$deb" Depends)"
  done
  [[ $(field "$deb" Depends) != *libasound* ]] || fail "$package depends on libasound: $(field "$deb" Depends)"
  contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
  if [ "$contents" != "$(LC_ALL=C sort <<< "$expected")" ]; then
    fail "$package: the contents differ from the list:"
    diff <(LC_ALL=C sort <<< "$expected") <(echo "$contents") || true
  fi
  if dpkg-deb -c "$deb" | grep -v '^[-d]r..r..r.. root/root '; then
    fail "$package: files not owned by root or not readable by all"
  fi
done
[[ $(field "$lock_deb" Depends) == *"libcrypt1 "* ]] || fail "kestra's Depends lacks libcrypt1: $(field "$lock_deb" Depends)"
[ "$(field "$lock_deb" Recommends)" = libasound2 ] || fail "kestra does not recommend libasound2: $(field "$lock_deb" Recommends)"

# A plain install (into ~/.local, say) takes everything but what only a
# package wants: lintian's override.
if cmake --install "$(dirname "$config")" --prefix "$work/plain" > "$work/install.log" 2>&1; then
  [ ! -e "$work/plain/share/lintian" ] || fail "cmake --install put a lintian override outside the package"
  for file in bin/kestra libexec/kestra/kestra-lock share/doc/kestra/README.md.gz \
    share/bash-completion/completions/kestra share/zsh/vendor-completions/_kestra; do
    [ -f "$work/plain/$file" ] || fail "cmake --install put no $file"
  done
else
  cat "$work/install.log"
  fail "cmake --install failed"
fi

# Without a maintainer the packages are still made, and cpack says why
# they are not fit to give out.
if env -u DEBFULLNAME -u DEBEMAIL cpack --config "$config" -G DEB -B "$work/unsigned" \
  > "$work/cpack.log" 2>&1; then
  grep -q "maintainer is unset: give DEBFULLNAME and DEBEMAIL" "$work/cpack.log" ||
    fail "cpack made packages with no maintainer without a warning"
  [[ $(field "$work"/unsigned/kestra_*.deb Maintainer) != *@* ]] ||
    fail "a package with no maintainer given names an address"
else
  cat "$work/cpack.log"
  fail "cpack failed without a maintainer"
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
if "${dpkg_here[@]}" --force-depends -i "$lock_deb" "$sim_deb" > "$work/dpkg.log" 2>&1; then
  grep -q "depends on libc6" "$work/dpkg.log" || fail "dpkg -i did not ask for libc6"
  if grep "depends on libasound" "$work/dpkg.log"; then
    fail "dpkg -i asked for libasound, which kestra only recommends"
  fi
else
  cat "$work/dpkg.log"
  fail "dpkg -i failed"
  dpkg-deb -x "$lock_deb" "$root"
  dpkg-deb -x "$sim_deb" "$root"
fi
for program in bin/kestra bin/kestra-sim libexec/kestra/kestra-lock; do
  if readelf -S "$root/usr/$program" | grep -e '\.symtab' -e '\.debug_' > /dev/null; then
    fail "$program is not stripped"
  fi
done
version=$("$root/usr/bin/kestra" --version | head -1)
[ "$version" = "kestra $(field "$lock_deb" Version)" ] || fail "kestra --version gives \"$version\""
"$root/usr/bin/kestra-sim" --tail x --screen 0.1 --until 1 | grep '^screen at 0.100 s' > /dev/null ||
  fail "kestra-sim from the package shows no screen"
for package in kestra kestra-sim; do
  doc="$root/usr/share/doc/$package"
  head -1 "$doc/copyright" | grep '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' > /dev/null ||
    fail "$package: the copyright file is not in the machine-readable format"
  grep -q '^License: Expat$' "$doc/copyright" || fail "$package: the copyright file names no MIT (Expat) licence"
  zcat "$doc/changelog.gz" | grep "^ -- $maintainer  " > /dev/null ||
    fail "$package: the changelog is not signed by the maintainer: $(zcat "$doc/changelog.gz" | tail -1)"
done
readme=$(zcat "$root/usr/share/doc/kestra/README.md.gz")
if grep -n 'build/kestra' <<< "$readme"; then
  fail "the installed README sends its reader to build/"
fi
grep -q '^    kestra-sim --tail ' <<< "$readme" || fail "the installed README shows no kestra-sim example"
# shellcheck disable=SC2016 # the text "$schema", a JSON Schema key
zcat "$root/usr/share/doc/kestra-sim/kestra-sim-report.schema.json.gz" | grep -F '"$schema"' > /dev/null ||
  fail "kestra-sim's report schema is no JSON Schema"
zcat "$root/usr/share/man/man1/kestra.1.gz" | grep '^\.SH "EXIT STATUS"' > /dev/null ||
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
  "${dpkg_here[@]}" -r kestra kestra-sim > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r failed"; }
  left=$(find "$root" -path "$root/var" -prune -o -type f -print)
  [ -z "$left" ] || fail "dpkg -r left files behind: $left"
fi

if command -v lintian > /dev/null; then
  # Notes (I:) and overrides aside, lintian must find nothing; it runs as
  # an ordinary user, and says nothing of root.
  if ! "$source_dir/scripts/lintian.sh" "$lock_deb" "$sim_deb" > "$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian finds fault with the packages"
  elif grep -i "root privileges" "$work/lintian.log"; then
    fail "lintian ran as root"
  fi
else
  fail "lintian is not installed: scripts/setup.sh test installs it"
fi

[ "$failures" -eq 0 ] && echo "PASS: kestra and kestra-sim: fields, contents, dpkg -i and -r, stripped programs that run, notes, the sleep unit, lintian as a user"
exit $((failures != 0))
