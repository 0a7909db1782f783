#!/usr/bin/env bash
# Installs what the network-share tests (scripts/netfs-test.sh) need from
# Debian's packages, when missing, and unpacks Debian's kernel into a cache
# folder for the test machine:
#
#   bash scripts/install-netfs-deps.sh CACHE
#
# The kernel package is only downloaded and unpacked (dpkg-deb -x), never
# installed, so no initramfs or boot loader hook runs on this machine; its
# module list is made with depmod inside CACHE. Afterwards CACHE/kernel names
# the kernel's version, CACHE/root/boot/vmlinuz-VERSION is the kernel and
# CACHE/root/lib/modules/VERSION its modules. A cache that already holds a
# kernel is kept.
set -euo pipefail
cache=${1:?usage: install-netfs-deps.sh CACHE}

need=()
command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
[ -x /bin/busybox ] || [ -x /usr/bin/busybox ] || need+=(busybox-static)
command -v smbd >/dev/null || need+=(samba)
command -v mount.cifs >/dev/null || need+=(cifs-utils)
command -v rpc.nfsd >/dev/null || need+=(nfs-kernel-server)
command -v sshfs >/dev/null || need+=(sshfs)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v smbnetfs >/dev/null || need+=(smbnetfs)
command -v depmod >/dev/null || need+=(kmod)
command -v cpio >/dev/null || need+=(cpio)
command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
updated=
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  updated=1
  # No recommends: smbnetfs recommends the old fuse, which conflicts with
  # sshfs's fuse3; as root, libfuse2 mounts without its helper anyway.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [ -s "$cache/kernel" ] && [ -f "$cache/root/boot/vmlinuz-$(cat "$cache/kernel")" ]; then
  exit 0
fi
[ -n "$updated" ] || $SUDO apt-get update -qq
mkdir -p "$cache"
# linux-image-amd64 is the name of the current kernel package, whose own
# name carries the version.
pkg=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
[ -n "$pkg" ] || { echo "install-netfs-deps: no kernel package behind linux-image-amd64" >&2; exit 1; }
rm -rf "$cache/root" "$cache"/linux-image-*.deb
(cd "$cache" && apt-get download -qq "$pkg")
dpkg-deb -x "$cache"/linux-image-*.deb "$cache/root"
rm -f "$cache"/linux-image-*.deb
version=${pkg#linux-image-}
[ -f "$cache/root/boot/vmlinuz-$version" ] || { echo "install-netfs-deps: $pkg has no /boot/vmlinuz-$version" >&2; exit 1; }
depmod -b "$cache/root" "$version"
echo "$version" >"$cache/kernel"
