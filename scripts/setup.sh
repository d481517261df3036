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
    xvfb
    xterm
    xdotool
    # the Debian package and its checks
    dpkg-dev
    lintian
    # KESTRA.COM: its 16-bit build, LZ4 to pack it, and DOSBox for its tests
    libc6-dev-i386
    liblz4-dev
    dosbox
    # the Linux console's tests: a qemu guest of Debian's kernel (downloaded
    # by the test itself into the build tree) and a busybox initramfs
    qemu-system-x86
    busybox-static
    # setcap, for the guest's file capability
    libcap2-bin
    # visudo, which checks README's sudoers rules
    sudo
  )
  # Node runs DOSBox-X (the npm package `emulators`, which the DOS test
  # installs into the build tree) for KESTRA.COM's tests; a Node from
  # elsewhere will do.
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
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Waits for another install to finish rather than failing on its lock.
apt_get=("${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600)
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
