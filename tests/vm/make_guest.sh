#!/usr/bin/env bash
# Makes a small Linux guest for kestra's console tests: Debian's kernel and
# a busybox initramfs holding kestra (its launcher and the lock program, at
# the same path from each other as in the build), setcap (which busybox
# lacks), the libraries they link, the `linux` terminfo entry and the
# pcspkr module. The kernel package is
# downloaded once into CACHE and kept there.
#
#   make_guest.sh CACHE KESTRA_BINARY KESTRA_LOCK GUEST_INIT OUT [PROGRAM]...
#
# Each PROGRAM goes into the guest's /bin beside kestra, with its libraries.
# Writes OUT/vmlinuz and OUT/initrd.gz. Exits 77, saying why, where a guest
# cannot be made here.
set -euo pipefail

cache=$1
kestra=$(realpath "$2")
kestra_lock=$(realpath "$3")
guest_init=$(realpath "$4")
out=$5
shift 5
extra_programs=("$@")

skip() {
  echo "SKIP: $*"
  exit 77
}

PATH=$PATH:/usr/sbin:/sbin
for tool in qemu-system-x86_64 busybox dpkg-deb ldd gzip setcap; do
  command -v "$tool" > /dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
# A file capability is set in the guest as an administrator would.
extra_programs+=("$(command -v setcap)")
busybox=$(command -v busybox)
if ldd "$busybox" > /dev/null 2>&1; then
  skip "busybox is not the static one (busybox-static)"
fi

mkdir -p "$cache" "$out"
# The kernel: the one Debian's linux-image-amd64 names, or one already here.
package=$(apt-cache depends linux-image-amd64 2> /dev/null |
  awk '/Depends: linux-image-[0-9]/ { print $2; exit }' || true)
deb=""
if [ -n "$package" ]; then
  deb=$(ls "$cache/${package}"_*.deb 2> /dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache" && apt-get download -q -o APT::Sandbox::User=root "$package" > /dev/null 2>&1) || true
    deb=$(ls "$cache/${package}"_*.deb 2> /dev/null | head -n 1 || true)
  fi
fi
if [ -z "$deb" ]; then
  deb=$(ls "$cache"/linux-image-*-amd64_*.deb 2> /dev/null | head -n 1 || true)
fi
[ -n "$deb" ] || skip "no Debian kernel package could be downloaded (apt-get download linux-image-amd64's kernel)"

# Only the kernel and the one module are taken out of the package.
unpacked="$cache/$(basename "$deb" .deb)"
if [ ! -f "$unpacked/done" ]; then
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$unpacked" --wildcards './boot/vmlinuz-*' './lib/modules/*/pcspkr.ko*' ||
    skip "the kernel package $(basename "$deb") could not be unpacked"
  touch "$unpacked/done"
fi
vmlinuz=$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)
pcspkr=$(find "$unpacked/lib/modules" -name 'pcspkr.ko*' | head -n 1)
[ -n "$pcspkr" ] || skip "the kernel package has no pcspkr module"
cp "$vmlinuz" "$out/vmlinuz"

# The initramfs.
root="$out/initramfs"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp,root,lib/modules,usr/share/terminfo/l}
cp "$busybox" "$root/bin/busybox"
cp "$guest_init" "$root/init"
chmod 755 "$root/init"
cp "$pcspkr" "$root/lib/modules/"
cp "$kestra" "$root/bin/kestra"
lock_in_guest=$(realpath -m "$root/bin/$(realpath --relative-to="$(dirname "$kestra")" "$kestra_lock")")
mkdir -p "$(dirname "$lock_in_guest")"
cp "$kestra_lock" "$lock_in_guest"
for program in "${extra_programs[@]}"; do
  cp "$program" "$root/bin/"
done
terminfo=$(find /usr/share/terminfo /lib/terminfo -path '*/l/linux' 2> /dev/null | head -n 1)
[ -n "$terminfo" ] || skip "the linux terminfo entry is missing (ncurses-base)"
cp "$terminfo" "$root/usr/share/terminfo/l/linux"
# The libraries the programs link, where the guest's loader looks for them
# (the launcher links none).
ldd "$kestra_lock" "${extra_programs[@]}" |
  awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }' | sort -u | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
(cd "$root" && find . | "$busybox" cpio -o -H newc 2> /dev/null) | gzip -1 > "$out/initrd.gz"
rm -rf "$root"
