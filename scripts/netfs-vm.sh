#!/usr/bin/env bash
# A small virtual machine that serves one share over SMB (Samba) and NFS (the
# kernel's server) and mounts it twice per protocol with the kernel's own
# clients, as two computers would: what this machine's kernel cannot do (it
# has no SMB or NFS client and loads no modules).
#
#   netfs-vm.sh start [--work DIR] [--cache DIR]   boot it; returns once the mounts are up
#   netfs-vm.sh run [--work DIR] [--timeout S] -- COMMAND...
#                                                  run COMMAND in the guest; its output
#                                                  and status are this command's
#   netfs-vm.sh stop [--work DIR]                  shut it down (qemu killed if it hangs)
#   netfs-vm.sh status [--work DIR]                0 while it runs
#
# DIR (default build/netfs-vm) is the folder shared with the guest read-write;
# the cache (default build/netfs-cache) holds Debian's kernel as
# scripts/install-netfs-deps.sh unpacks it. In the guest:
#   /run/netfs/share     the share's home, an ext4 disk image
#   /run/netfs/cifs1, cifs2   //127.0.0.1/share, SMB 3.1.1, one connection each (nosharesock)
#   /run/netfs/nfs3a, nfs3b   127.0.0.1:/, NFS v3 with its lock manager (nosharecache)
#   /run/netfs/nfs4a, nfs4b   127.0.0.1:/, NFS v4.2 (nosharecache)
#   /run/netfs/nfs3n          127.0.0.1:/, NFS v3 mounted nolock (its locks reach nobody)
#   /run/netfs/work      DIR, read-write
# and the whole of this machine's root, read-only, at the same paths as here:
# the project's build runs there as it is. The guest has no network card,
# loopback only.
#
# The machine is emulated (TCG): a stock kernel hangs early under nested
# KVM on the machines this was made on. Where KVM works, NETFS_ACCEL=kvm
# uses it. Times measured under TCG are emulated times: compare ratios.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
self="$here/$(basename "$0")"

work=$root/build/netfs-vm
cache=$root/build/netfs-cache
timeout=600

die() { echo "netfs-vm: $*" >&2; exit 1; }

# Folders of this machine's root that the guest covers with its own tmpfs:
# the project and the work folder must lie elsewhere.
overlaid="/run /var/tmp /var/log /var/lib/samba /var/cache/samba /var/lib/nfs /var/run"

# ---- In the guest ----------------------------------------------------------

# The guest's first process after the initramfs: mounts what a system needs,
# starts the servers, mounts the clients, then runs the jobs dropped into
# the work folder until one asks it to power off.
guest_init() {
  local work=/run/netfs/work cache=$1 kver
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  mount -t proc proc /proc
  mount -t sysfs sys /sys
  mount -t devtmpfs dev /dev
  mkdir -p /dev/pts /dev/shm
  mount -t devpts devpts /dev/pts
  ln -sf /proc/self/fd /dev/fd
  ln -sf /proc/self/fd/0 /dev/stdin
  ln -sf /proc/self/fd/1 /dev/stdout
  ln -sf /proc/self/fd/2 /dev/stderr
  mount -t tmpfs tmp /dev/shm
  # Writable places for the servers; /tmp stays the host's (read-only),
  # since the project may live under it: temporary files go to /run/tmp.
  local d
  for d in $overlaid; do
    [ -L "$d" ] || mount -t tmpfs tmp "$d"
  done
  mkdir -p $work /run/tmp /var/log/samba
  export TMPDIR=/run/tmp
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 work $work
  exec >>$work/guest.log 2>&1
  echo "guest: up at $(cut -d' ' -f1 /proc/uptime) s"
  kver=$(uname -r)
  # Modules come from the unpacked package in the cache, also those the
  # kernel asks for itself (crypto for SMB 3.1.1, say).
  printf '#!/bin/sh\nexec /sbin/modprobe -d %q "$@"\n' "$cache/root" >/run/modprobe
  chmod +x /run/modprobe
  echo /run/modprobe >/proc/sys/kernel/modprobe
  local m
  for m in virtio_blk ext4 nfsd nfsv3 nfsv4 cifs; do /run/modprobe "$m"; done
  ip link set lo up
  if guest_serve; then
    echo "guest: ready at $(cut -d' ' -f1 /proc/uptime) s"
    : >$work/ready
    guest_jobs
  else
    echo "guest: the servers or mounts did not come up"
    : >$work/failed
  fi
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}

guest_serve() {
  local n=/run/netfs
  mkdir -p $n/share $n/samba $n/cifs1 $n/cifs2 $n/nfs3a $n/nfs3b $n/nfs3n $n/nfs4a $n/nfs4b
  mount -t ext4 /dev/vda $n/share || return 1
  chmod 777 $n/share
  # Samba on loopback only, its state on the tmpfs.
  cat >$n/samba/smb.conf <<EOF
[global]
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  server min protocol = SMB2_10
  server role = standalone server
  map to guest = never
  private dir = $n/samba/private
  state directory = $n/samba/state
  lock directory = $n/samba/lock
  cache directory = $n/samba/cache
  pid directory = $n/samba/pid
  ncalrpc dir = $n/samba/ncalrpc
  log file = $n/samba/log.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
[share]
  path = $n/share
  read only = no
  create mask = 0666
  directory mask = 0777
EOF
  mkdir -p $n/samba/private $n/samba/state $n/samba/lock $n/samba/cache $n/samba/pid $n/samba/ncalrpc
  printf 'netfs\nnetfs\n' | smbpasswd -c $n/samba/smb.conf -s -a root >/dev/null || return 1
  smbd -D -s $n/samba/smb.conf || return 1
  # The kernel's NFS server, with lease and grace times short enough that
  # the first locks do not wait for a minute and a half.
  mkdir -p /var/lib/nfs/rpc_pipefs /var/lib/nfs/v4recovery /var/lib/nfs/sm /var/lib/nfs/sm.bak
  : >/var/lib/nfs/etab
  : >/var/lib/nfs/rmtab
  mount -t nfsd nfsd /proc/fs/nfsd || return 1
  mount -t rpc_pipefs sunrpc /var/lib/nfs/rpc_pipefs || return 1
  rpcbind -w || return 1
  rpc.statd --no-notify || return 1
  echo 10 >/proc/fs/nfsd/nfsv4leasetime
  echo 10 >/proc/fs/nfsd/nfsv4gracetime
  echo 10 >/proc/sys/fs/nfs/nlm_grace_period
  exportfs -o rw,sync,no_root_squash,insecure,no_subtree_check,fsid=0 127.0.0.1:$n/share || return 1
  exportfs -o rw,sync,no_root_squash,insecure,no_subtree_check,fsid=0 127.0.0.2:$n/share || return 1
  rpc.mountd || return 1
  rpc.nfsd 4 || return 1
  # Two clients of each protocol: separate superblocks, separate connections.
  local i
  for i in 1 2; do
    mount -t cifs //127.0.0.1/share $n/cifs$i \
      -o vers=3.1.1,nosharesock,username=root,password=netfs,uid=0,gid=0 || return 1
  done
  # The second NFS client is another computer to the server: it connects
  # to another address of the loopback and under another host name, which
  # its NFS v4 client ID and its lock manager's caller name are made of.
  # Two mounts of one address under one name are one client to the server,
  # which then never recalls a delegation of one for the other: the other
  # mount goes on seeing a file as it was after a change through the first.
  mount -t nfs -o vers=3,nosharecache 127.0.0.1:$n/share $n/nfs3a || return 1
  mount -t nfs -o vers=4.2,nosharecache 127.0.0.1:/ $n/nfs4a || return 1
  unshare --uts sh -c "hostname netfs-client-b &&
    mount -t nfs -o vers=3,nosharecache 127.0.0.2:$n/share $n/nfs3b &&
    mount -t nfs -o vers=4.2,nosharecache 127.0.0.2:/ $n/nfs4b" || return 1
  # And v3 without its lock manager: locks stay on the client.
  mount -t nfs -o vers=3,nolock,nosharecache 127.0.0.1:$n/share $n/nfs3n || return 1
  grep -E ' (cifs|nfs|nfs4) ' /proc/mounts
}

# Jobs are job-N/cmd files (a command line, one argument a line, bash-quoted);
# each gets job-N/out (output and errors) and then job-N/rc. A job "poweroff"
# ends the loop.
guest_jobs() {
  local work=/run/netfs/work j
  while :; do
    for j in "$work"/job-*/cmd; do
      [ -f "$j" ] || continue
      j=${j%/cmd}
      [ -e "$j/rc" ] || [ -e "$j/taken" ] && continue
      : >"$j/taken"
      if [ "$(cat "$j/cmd")" = poweroff ]; then
        echo 0 >"$j/rc"
        return 0
      fi
      local rc=0
      (cd "$(cat "$j/dir")" && eval "$(cat "$j/cmd")") </dev/null >"$j/out" 2>&1 || rc=$?
      sync
      echo $rc >"$j/rc.tmp" && mv "$j/rc.tmp" "$j/rc"
    done
    sleep 0.2
  done
}

# ---- On the host -------------------------------------------------------------

qemu_pid() { [ -s "$work/qemu.pid" ] && cat "$work/qemu.pid"; }
running() { local p; p=$(qemu_pid) && kill -0 "$p" 2>/dev/null; }

# The initramfs: busybox, the modules that mount this machine's root over 9p,
# and an init that switches into it and hands over to guest_init.
build_initrd() {
  local kver=$1 dir=$work/initrd m f
  local busybox
  busybox=$(command -v busybox) || die "no busybox (scripts/install-netfs-deps.sh installs it)"
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/mod" "$dir/root" "$dir/proc" "$dir/dev" "$dir/sys"
  cp "$busybox" "$dir/bin/busybox"
  : >"$dir/mod/order"
  for m in virtio_pci 9pnet_virtio 9p; do
    modprobe -d "$cache/root" -S "$kver" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++' | while read -r f; do
    cp "$f" "$dir/mod/"
    basename "$f" >>"$dir/mod/order"
  done
  cat >"$dir/init" <<EOF
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs dev /dev
for m in \$(/bin/busybox cat /mod/order); do /bin/busybox insmod /mod/\$m; done
/bin/busybox mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose hostroot /root || exec /bin/busybox sh
/bin/busybox umount /proc
/bin/busybox umount /dev
exec /bin/busybox switch_root /root /bin/bash $(printf %q "$self") guest-init $(printf %q "$cache")
EOF
  chmod +x "$dir/init"
  (cd "$dir" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
  rm -rf "$dir"
}

start() {
  running && die "already running (pid $(qemu_pid)); netfs-vm.sh stop first"
  local d
  for d in $overlaid; do
    case $root/ in "$d"/*) die "the project lies under $d, which the guest covers with its own files" ;; esac
  done
  local kver
  kver=$(cat "$cache/kernel" 2>/dev/null) || die "no kernel in $cache (run scripts/install-netfs-deps.sh $cache)"
  command -v qemu-system-x86_64 >/dev/null || die "no qemu-system-x86_64 (scripts/install-netfs-deps.sh installs it)"
  mkdir -p "$work"
  rm -rf "$work"/job-* "$work/ready" "$work/failed" "$work/guest.log" "$work/console.log" "$work/qemu.pid"
  build_initrd "$kver"
  # The share's home: a fresh ext4 disk each boot.
  rm -f "$work/share.img"
  truncate -s 512M "$work/share.img"
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/share.img"
  qemu-system-x86_64 -accel "${NETFS_ACCEL:-tcg,thread=multi}" -smp 2 -m 2048 \
    -kernel "$cache/root/boot/vmlinuz-$kver" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet" \
    -nodefaults -no-reboot -display none -nic none \
    -serial "file:$work/console.log" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,multidevs=remap,readonly=on" \
    -virtfs "local,path=$work,mount_tag=work,security_model=none" \
    -drive "file=$work/share.img,if=virtio,format=raw" \
    -daemonize -pidfile "$work/qemu.pid"
  local waited=0
  while [ ! -e "$work/ready" ]; do
    if [ -e "$work/failed" ] || ! running; then
      tail -n 30 "$work/console.log" "$work/guest.log" 2>/dev/null >&2 || true
      stop >/dev/null 2>&1 || true
      die "the guest did not come up (logs in $work)"
    fi
    [ $waited -lt $((timeout * 5)) ] || { stop; die "the guest was not ready after $timeout s"; }
    sleep 0.2
    waited=$((waited + 1))
  done
}

run() {
  [ $# -gt 0 ] || die "run: no command"
  running && [ -e "$work/ready" ] || die "not running (netfs-vm.sh start first)"
  local j
  j=$(mktemp -d "$work/job-XXXXXX")
  pwd >"$j/dir.tmp"
  printf '%q ' "$@" >"$j/cmd.tmp"
  mv "$j/dir.tmp" "$j/dir"
  mv "$j/cmd.tmp" "$j/cmd"
  local waited=0
  while [ ! -e "$j/rc" ]; do
    running || { cat "$j/out" 2>/dev/null || true; die "the guest stopped during the job"; }
    [ $waited -lt $((timeout * 5)) ] || { cat "$j/out" 2>/dev/null || true; die "the job took more than $timeout s"; }
    sleep 0.2
    waited=$((waited + 1))
  done
  cat "$j/out"
  local rc
  rc=$(cat "$j/rc")
  rm -rf "$j"
  return "$rc"
}

# A job taken by the guest and not finished (the caller was interrupted).
busy() {
  local j
  for j in "$work"/job-*/taken; do
    [ -e "$j" ] && [ ! -e "${j%/taken}/rc" ] && return 0
  done
  return 1
}

# Powers the guest off through its job loop, or, while a job runs (or the
# guest does not answer within 20 s), ends qemu.
stop() {
  local p
  p=$(qemu_pid) || { rm -f "$work/ready"; return 0; }
  if kill -0 "$p" 2>/dev/null && [ -e "$work/ready" ] && ! busy; then
    local j
    j=$(mktemp -d "$work/job-XXXXXX")
    echo poweroff >"$j/cmd.tmp"
    echo / >"$j/dir"
    mv "$j/cmd.tmp" "$j/cmd"
    local waited=0
    while kill -0 "$p" 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.2; waited=$((waited + 1)); done
  fi
  if kill -0 "$p" 2>/dev/null; then
    kill "$p" 2>/dev/null || true
    sleep 1
    kill -9 "$p" 2>/dev/null || true
  fi
  rm -rf "$work/qemu.pid" "$work/ready" "$work"/job-* "$work/share.img"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
if [ "$cmd" = guest-init ]; then
  guest_init "$@"
  exit 0
fi
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --cache) cache=$(realpath -m "$2"); shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
case $cmd in
  start) start ;;
  run) run "$@" ;;
  stop) stop ;;
  status) running && [ -e "$work/ready" ] ;;
  *) die "usage: netfs-vm.sh start|run|stop|status [--work DIR] [--cache DIR] [--timeout S] [-- COMMAND...]" ;;
esac
