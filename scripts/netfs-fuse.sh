#!/usr/bin/env bash
# The FUSE cases of the network-share tests, on this machine: one folder
# served by an sshd on loopback and mounted twice with sshfs, one served by
# Samba on loopback and mounted twice with smbnetfs (two clients each), and
# scripts/netfs-cases.sh run on each pair.
#
#   unshare --pid --fork --kill-child --mount-proc --mount --net netfs-fuse.sh REF WORK
#
# scripts/netfs-test.sh runs it in namespaces of its own as above, so that
# the servers listen on a loopback nobody else uses and whatever it starts
# (servers, FUSE daemons, mounts) ends with it, however it ends. REF is the
# local reference of netfs-cases.sh; WORK a folder for the servers' files,
# the shares and what each case printed (WORK/out).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ref=${1:?usage: netfs-fuse.sh REF WORK}
work=${2:?usage: netfs-fuse.sh REF WORK}
[ "$$" = 1 ] || { echo "netfs-fuse: run it through unshare --pid --fork --kill-child --mount-proc --mount --net" >&2; exit 2; }

die() { echo "fail $1: $2"; exit 1; }

rm -rf "$work"
mkdir -p "$work"/{ssh,samba,home/.smb,srv-ssh,srv-smb,mnt/ssh1,mnt/ssh2,mnt/smb1,mnt/smb2,out}
ip link set lo up
# The servers' run-time folders on a tmpfs of this mount namespace: nothing
# of the machine's own /run is touched.
mount -t tmpfs tmp /run
mkdir -p /run/sshd /run/samba

# ---- sshfs ------------------------------------------------------------------------
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
cat >"$work/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port 22
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
Subsystem sftp internal-sftp
EOF
/usr/sbin/sshd -f "$work/ssh/sshd_config" -E "$work/ssh/log" || die sshfs "sshd did not start"
for i in 1 2; do
  sshfs "root@127.0.0.1:$work/srv-ssh" "$work/mnt/ssh$i" \
    -o "IdentityFile=$work/ssh/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes" ||
    die sshfs "the mount did not come up ($(tail -n 3 "$work/ssh/log" | tr '\n' ' '))"
done

# ---- smbnetfs -----------------------------------------------------------------------
cat >"$work/samba/smb.conf" <<EOF
[global]
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  server min protocol = SMB2_10
  server role = standalone server
  map to guest = never
  private dir = $work/samba/private
  state directory = $work/samba/state
  lock directory = $work/samba/lock
  cache directory = $work/samba/cache
  pid directory = $work/samba/pid
  ncalrpc dir = $work/samba/ncalrpc
  log file = $work/samba/log.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
[share]
  path = $work/srv-smb
  read only = no
  create mask = 0666
  directory mask = 0777
EOF
mkdir -p "$work"/samba/{private,state,lock,cache,pid,ncalrpc}
printf 'netfs\nnetfs\n' | smbpasswd -c "$work/samba/smb.conf" -s -a root >/dev/null || die smbnetfs "smbpasswd failed"
smbd -D -s "$work/samba/smb.conf" || die smbnetfs "smbd did not start"
cat >"$work/home/.smb/smbnetfs.conf" <<EOF
smb_query_browsers "false"
use_libsecret "false"
stat_workaround_depth 0
auth "root" "netfs"
EOF
chmod 600 "$work/home/.smb/smbnetfs.conf"  # else smbnetfs ignores the password
printf '[global]\n  client min protocol = SMB2_10\n' >"$work/home/.smb/smb.conf"
for i in 1 2; do
  HOME=$work/home smbnetfs "$work/mnt/smb$i" || die smbnetfs "the mount did not come up"
done
# The share answers once smbd listens; smbnetfs connects on first use.
smb=127.0.0.1/share
for _ in $(seq 1 50); do
  [ -d "$work/mnt/smb1/$smb" ] && [ -d "$work/mnt/smb2/$smb" ] && break
  sleep 0.2
done
[ -d "$work/mnt/smb1/$smb" ] || die smbnetfs "//127.0.0.1/share cannot be reached through smbnetfs"

bash "$here/netfs-cases.sh" fuse sshfs "$work/mnt/ssh1/t" "$work/mnt/ssh2/t" "$work/srv-ssh/t" "$ref" "$work/out/sshfs" \
  'fuse|sshfs' strict
bash "$here/netfs-cases.sh" fuse smbnetfs "$work/mnt/smb1/$smb/t" "$work/mnt/smb2/$smb/t" "$work/srv-smb/t" "$ref" \
  "$work/out/smbnetfs" 'fuse|smbnetfs'
# Leaving ends every process of the namespace and with them the mounts.
