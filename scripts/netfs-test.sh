#!/usr/bin/env bash
# The tools on real network mounts: every tool on the sample and the cases of
# scripts/netfs-cases.sh (another client holding locks, two runs at once)
# on one share mounted twice, as two computers mount it:
#   cifs      SMB 3.1.1, the kernel's client against Samba       (in the test machine)
#   nfs3      NFS v3 with its lock manager, against the kernel's server  (in the test machine)
#   nfs4      NFS v4.2                                            (in the test machine)
#   nfs3-nolock  NFS v3 mounted nolock: only the refusals            (in the test machine)
#   sshfs     sshfs against an sshd on loopback                    (on this machine)
#   smbnetfs  smbnetfs against Samba on loopback                   (on this machine)
# The test machine (scripts/netfs-vm.sh) is needed because this machine's
# kernel has no SMB or NFS client and loads no modules.
#
#   bash scripts/netfs-test.sh
#
# installs what it needs from Debian's packages (scripts/install-netfs-deps.sh),
# builds the tools in build/default when they are missing, and ends with
# "N passed, N failed" and a non-zero status on any failure. The test machine
# is shut down and every server and mount stopped, also on failure or Ctrl-C.
# What each case printed is kept under build/netfs/.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build=${ORV_BUILD:-$root/build/default}
export ORV_BUILD=$build
work=$root/build/netfs
cache=$root/build/netfs-cache
vmwork=$work/vm
started=$(date +%s)

vm() { bash scripts/netfs-vm.sh "$1" --work "$vmwork" --cache "$cache" "${@:2}"; }
stop_all() { vm stop >/dev/null 2>&1 || true; }
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work"
results=$work/results.txt
: >"$results"
note() { echo "$*" | tee -a "$results"; }

# Setting up: a failure here is one failed case and the end of the run.
setup_failed() {
  note "fail setup: $1 (log: $2)"
  tail -n 20 "$2" >&2
  echo "0 passed, 1 failed"
  exit 1
}

[ "$(id -u)" -eq 0 ] || { note "fail setup: the script mounts file systems and must run as root"; echo "0 passed, 1 failed"; exit 1; }
bash scripts/install-netfs-deps.sh "$cache" >"$work/install.log" 2>&1 ||
  setup_failed "the packages or the kernel could not be installed" "$work/install.log"

tools=(mksample slotmend phonemig remsetup ovlsplit tblreset tbldump tbllock barshow tblcheck tblreindex netfs-holder)
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
{ [ -f "$build/CMakeCache.txt" ] || cmake --preset default; } >"$work/build.log" 2>&1 &&
  cmake --build "$build" -j "$jobs" --target "${tools[@]}" >>"$work/build.log" 2>&1 ||
  setup_failed "the tools could not be built" "$work/build.log"

bash scripts/netfs-cases.sh reference "$work/ref" >"$work/reference.log" 2>&1 ||
  setup_failed "the local run failed" "$work/reference.log"

# In the test machine: SMB and NFS, each pair of mounts in a folder of its own.
# The reference goes into the guest's memory in one piece: every file read
# through the shared folder is slow there.
if vm start >"$work/vm.log" 2>&1 && tar -C "$work" -cf "$vmwork/ref.tar" ref &&
   vm run -- tar -C /run/netfs -xf /run/netfs/work/ref.tar >>"$work/vm.log" 2>&1; then
  rm -f "$vmwork/ref.tar"
  for fs in "cifs cifs1 cifs2 enforced" "nfs3 nfs3a nfs3b" "nfs4 nfs4a nfs4b"; do
    set -- $fs
    vm run --timeout 1200 -- bash "$root/scripts/netfs-cases.sh" kernel "$1" "/run/netfs/$2/$1" "/run/netfs/$3/$1" \
      "/run/netfs/share/$1" /run/netfs/ref "/run/netfs/work/out-$1" ${4:-} 2>&1 | tee -a "$results" ||
      note "fail $1: the cases did not run to their end in the test machine"
  done
  vm run --timeout 600 -- bash "$root/scripts/netfs-cases.sh" nolock nfs3-nolock /run/netfs/nfs3n/nolock \
    /run/netfs/nfs3b/nolock /run/netfs/share/nolock /run/netfs/ref /run/netfs/work/out-nolock 'nfs|nolock' 2>&1 |
    tee -a "$results" || note "fail nfs3-nolock: the cases did not run to their end in the test machine"
  vm stop >>"$work/vm.log" 2>&1
else
  note "fail test machine: it did not come up ($(tail -n 1 "$work/vm.log"); logs in $vmwork)"
fi

# On this machine: the FUSE mounts, in namespaces that end with the script.
unshare --pid --fork --kill-child --mount-proc --mount --net bash scripts/netfs-fuse.sh "$work/ref" "$work/onhost" 2>&1 |
  tee -a "$results" || note "fail fuse: the cases did not run to their end"

echo
echo "| | results vs local disk | locks seen across the two mounts | reads of bytes another client locked |"
echo "|---|---|---|---|"
sed -n 's/^table /| /p' "$results" |
  sed 's/^| cifs |/| SMB 3.1.1 (cifs) |/; s/^| nfs3 |/| NFS v3 |/; s/^| nfs4 |/| NFS v4.2 |/; s/^| nfs3-nolock |/| NFS v3, nolock |/'
echo "$(( $(date +%s) - started )) s in all; what each case printed is under $work"
passed=$(grep -c '^pass ' "$results")
failed=$(grep -c '^fail ' "$results")
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
