#!/usr/bin/env bash
# Makes a small Linux guest for kestra's console tests: Debian's kernel and
# a busybox initramfs holding kestra (its launcher and the lock program, at
# the same path from each other as in the build), setcap (which busybox
# lacks), the libraries they link,
# the `linux` terminfo entry and the pcspkr module. KERNEL is the folder
# scripts/setup.sh test unpacks the kernel package into (vmlinuz and
# pcspkr.ko); nothing is downloaded here.
#
#   make_guest.sh KERNEL KESTRA_BINARY KESTRA_LOCK GUEST_INIT OUT [PROGRAM]...
#
# Each PROGRAM goes into the guest's /bin beside kestra, with its libraries.
# Writes OUT/vmlinuz and OUT/initrd.gz. Where something the guest needs is
# missing, says so with the command that brings it, and exits 1.
set -euo pipefail

kernel=$1
kestra=$(realpath "$2")
kestra_lock=$(realpath "$3")
guest_init=$(realpath "$4")
out=$5
shift 5
extra_programs=("$@")

missing() {
  echo "$1 is missing: scripts/setup.sh test $2" >&2
  exit 1
}

PATH=$PATH:/usr/sbin:/sbin
for tool in qemu-system-x86_64 busybox ldd gzip setcap; do
  command -v "$tool" > /dev/null || missing "$tool" "installs it"
done
# A file capability is set in the guest as an administrator would.
extra_programs+=("$(command -v setcap)")
busybox=$(command -v busybox)
if ldd "$busybox" > /dev/null 2>&1; then
  missing "the static busybox (busybox-static)" "installs it"
fi

vmlinuz=$kernel/vmlinuz
pcspkr=$(find -L "$kernel" -maxdepth 1 -name 'pcspkr.ko*' 2> /dev/null | head -n 1 || true)
if [ ! -f "$vmlinuz" ] || [ -z "$pcspkr" ]; then
  missing "the guest's kernel ($kernel)" "fetches it from Debian's kernel package"
fi
mkdir -p "$out"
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
[ -n "$terminfo" ] || missing "the linux terminfo entry (ncurses-base)" "installs it"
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
