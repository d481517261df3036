#!/usr/bin/env bash
# Installs the Debian packages a make target needs, when missing.
#
#   setup.sh run     what kestra alone needs: make run
#   setup.sh [test]  also kestra-sim, the tests, the benchmarks and the
#                    package: every other target
#   setup.sh fuzz    also what the fuzzing build needs: make fuzz
#
# libc6-dev-i386 brings the i386 headers KESTRA.COM's 16-bit build reaches
# through libstdc++; liblz4-dev packs KESTRA.COM; dosbox runs it in the tests.
#
# The test set also fetches what the tests read but no package installs,
# so that no test downloads anything while it runs: DOSBox-X (the npm
# package emulators) and the Linux console guest's kernel (from Debian's
# kernel package). Both go into the test cache, by default
# ${XDG_CACHE_HOME:-~/.cache}/kestra (KESTRA_TEST_CACHE chooses another;
# CMake reads the same variable when it first configures a build), outside
# any build tree, so that every build and clone shares one download and
# make clean keeps it; each is kept under its version, and fetched again
# only when that changes.
set -euo pipefail
set_name=${1:-test}
case $set_name in
  run | test | fuzz) ;;
  *)
    echo "setup: no package set \"$set_name\" (run, test or fuzz)" >&2
    exit 2
    ;;
esac

packages=(
  cmake
  g++
  ninja-build
  libasound2-dev
  # kestra's stored password (libxcrypt, linked in)
  libcrypt-dev
)
if [ "$set_name" != run ]; then
  packages+=(
    nlohmann-json3-dev
    # kestra-sim's JSON report checked against its schema
    python3-jsonschema
    clang
    libgtest-dev
    libgmock-dev
    libvterm-dev
    libsndfile1-dev
    libpugixml-dev
    libpng-dev
    chromium
    fonts-dejavu-core
    pkgconf
    # kestra's tests in real terminals
    tmux
    screen
    # the shell of README's idle-timeout recipe
    zsh
    xvfb
    xterm
    xdotool
    # the Debian packages and their checks (systemd-analyze verify for the
    # sleep unit); the shell completion's tests
    dpkg-dev
    lintian
    bash-completion
    systemd
    # KESTRA.COM: its 16-bit build, LZ4 to pack it, and DOSBox for its tests
    libc6-dev-i386
    liblz4-dev
    dosbox
    # the Linux console's tests: a qemu guest of Debian's kernel (fetched
    # below into the test cache) and a busybox initramfs
    qemu-system-x86
    busybox-static
    # setcap, for the guest's file capability
    libcap2-bin
    # visudo, which checks README's sudoers rules
    sudo
  )
  # Node runs DOSBox-X (the npm package `emulators`, fetched below into the
  # test cache) for KESTRA.COM's tests; a Node from elsewhere will do.
  if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
    packages+=(nodejs npm)
  fi
fi
if [ "$set_name" = fuzz ]; then
  packages+=(libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Waits for another install to finish rather than failing on its lock.
apt_get=("${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
[ "$set_name" = run ] && exit 0

test_cache=${KESTRA_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestra}
mkdir -p "$test_cache"

# A fetch that fails leaves the rest of the set-up to run: the tests that
# need it then fail, naming this script.
cannot_fetch() {
  echo "setup: $1 could not be fetched into $test_cache; the tests that need it fail until" \
    "scripts/setup.sh test runs again" >&2
}

# Each fetch fills a folder of its own beside its final name and renames it
# there when it is whole, so that a fetch that stops half-way or runs twice
# at once leaves nothing half-made.
emulators_version=8.4.2 # also in tests/dosbox/CMakeLists.txt
emulators=$test_cache/emulators-$emulators_version
if [ ! -f "$emulators/node_modules/emulators/package.json" ]; then
  echo "setup: fetching DOSBox-X (the npm package emulators $emulators_version)"
  partial=$(mktemp -d "$emulators.partial.XXXXXX")
  if npm install --prefix "$partial" --no-audit --no-fund --no-save --loglevel=error \
    "emulators@$emulators_version" > "$partial.log" 2>&1 &&
    [ -f "$partial/node_modules/emulators/package.json" ]; then
    chmod 755 "$partial"
    mv -T "$partial" "$emulators" 2> /dev/null || rm -rf "$partial"
  else
    cat "$partial.log" >&2
    rm -rf "$partial"
    cannot_fetch "the npm package emulators $emulators_version"
  fi
  rm -f "$partial.log"
fi

# The guest's kernel: the one Debian's linux-image-amd64 names, its kernel
# and pcspkr module taken out of the package into guest-kernel/PACKAGE, and
# guest-kernel/current pointing there. The guest is an amd64 one.
kernel_package() {
  apt-cache depends linux-image-amd64 2> /dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }' || true
}
# Only the kernel and the one module are kept of the package.
unpack_kernel() {
  local package=$1 into=$2 module
  (cd "$into" && apt-get download -q -o APT::Sandbox::User=root "$package" > download.log 2>&1) ||
    { cat "$into/download.log" >&2; return 1; }
  dpkg-deb --fsys-tarfile "$into/${package}"_*.deb |
    tar -x -C "$into" --wildcards './boot/vmlinuz-*' './lib/modules/*/pcspkr.ko*' || return 1
  mv "$into"/boot/vmlinuz-* "$into/vmlinuz" || return 1
  module=$(find "$into/lib/modules" -name 'pcspkr.ko*' | head -n 1)
  [ -n "$module" ] && mv "$module" "$into/" || return 1
  rm -rf "${into:?}/boot" "${into:?}/lib" "$into"/*.deb "$into/download.log"
  chmod 755 "$into"
}
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  kernels=$test_cache/guest-kernel
  mkdir -p "$kernels"
  package=$(kernel_package)
  if [ -z "$package" ]; then
    "${apt_get[@]}" update -qq || true
    package=$(kernel_package)
  fi
  if [ -z "$package" ]; then
    cannot_fetch "Debian's kernel package (apt knows no linux-image-amd64)"
  elif [ ! -f "$kernels/$package/vmlinuz" ]; then
    echo "setup: fetching the Linux console guest's kernel ($package)"
    partial=$(mktemp -d "$kernels/$package.partial.XXXXXX")
    if unpack_kernel "$package" "$partial"; then
      mv -T "$partial" "$kernels/$package" 2> /dev/null || rm -rf "$partial"
    else
      rm -rf "$partial"
      cannot_fetch "the kernel package $package"
    fi
  fi
  if [ -n "$package" ] && [ -f "$kernels/$package/vmlinuz" ]; then
    ln -sfn "$package" "$kernels/current.partial.$$"
    mv -T "$kernels/current.partial.$$" "$kernels/current"
  fi
fi
