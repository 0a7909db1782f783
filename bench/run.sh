#!/usr/bin/env bash
# The bench command: builds orvbench and the tools it runs in build/bench
# (Release) and runs it. Arguments go to orvbench, e.g.
#   bash bench/run.sh --sizes 10000,100000 --tool-sizes 100000
# Data files are written under build/bench/work and removed afterwards.
#
# With --share (as root), the same run goes on in the test machine
# (scripts/netfs-vm.sh: the kernel's SMB and NFS clients against Samba and
# the kernel's NFS server on one disk): every tool on DIRECTRY or OCCUR of
# --share-size entries (100000) on that disk itself and through each mount,
# first as the machine's loopback is, then with --share-delay milliseconds
# (0.5) added to every packet each way (netem), as a network would, on
# --share-delay-size entries (as many; the host calls are not counted again:
# they do not change with the delay).
#   bash bench/run.sh --sizes "" --tool-sizes "" --check-sizes "" --move-sizes "" --share
set -euo pipefail
cd "$(dirname "$0")/.."
share=
sharesize=100000
delay=0.5
delaysize=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --share) share=1; shift ;;
    --share-size) sharesize=$2; shift 2 ;;
    --share-delay) delay=$2; shift 2 ;;
    --share-delay-size) delaysize=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
bash scripts/install-deps.sh
if [ ! -f /usr/include/sqlite3.h ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq libsqlite3-dev
fi
# Release at -O2: g++ 12 at -O3 reports a false -Wrestrict inside std::string,
# which -Werror turns into a failed build. At most 6 jobs: the machine is shared.
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
cmake --build build/bench -j "$jobs" --target orvbench >/dev/null
bench=$PWD/build/bench/bin/orvbench
if [ -z "$share" ]; then
  exec "$bench" --work build/bench/work "${args[@]}"
fi

[ "$(id -u)" -eq 0 ] || { echo "bench/run.sh: --share boots the test machine and must run as root" >&2; exit 2; }
"$bench" --work build/bench/work "${args[@]}"
cache=$PWD/build/netfs-cache
vmwork=$PWD/build/bench/netfs-vm
vm() { bash scripts/netfs-vm.sh "$1" --work "$vmwork" --cache "$cache" "${@:2}"; }
bash scripts/install-netfs-deps.sh "$cache" >build/bench/netfs-install.log 2>&1 ||
  { echo "bench/run.sh: the test machine's packages could not be installed (build/bench/netfs-install.log)" >&2; exit 1; }
trap 'vm stop >/dev/null 2>&1 || true' EXIT
vm start >build/bench/netfs-vm.log 2>&1 || { tail -n 5 build/bench/netfs-vm.log >&2; exit 1; }
mounts=local=/run/netfs/share/bench,cifs=/run/netfs/cifs1/bench,nfs3=/run/netfs/nfs3a/bench,nfs4=/run/netfs/nfs4a/bench
inguest() {  # the number of entries, then orvbench's further arguments
  vm run --timeout 14400 -- sh -c "rm -rf /run/netfs/share/bench && mkdir -p /run/netfs/share/bench &&
    $(printf %q "$bench") --work /run/netfs/share/bench-work --sizes '' --tool-sizes '' --check-sizes '' \
      --move-sizes '' --share $mounts --share-size $1 ${*:2}"
}
echo
echo "In the test machine (emulated: compare its figures with each other, not with the ones above):"
status=0
inguest "$sharesize" || status=1
if vm run -- tc qdisc add dev lo root netem delay "${delay}ms" >/dev/null 2>&1; then
  echo
  echo "The same with ${delay} ms added to every packet each way on the test machine's loopback (netem):"
  inguest "${delaysize:-$sharesize}" --share-nocount || status=1
  vm run -- tc qdisc del dev lo root >/dev/null 2>&1 || true
else
  echo "(no netem in the test machine: the figures above are without added latency)"
fi
exit $status
