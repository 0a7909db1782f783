#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build/fuzz and runs each for
# a given time.
#
#   fuzz/run.sh [seconds-per-harness] [harness ...]
#
# Seconds default to 60; harnesses default to all of them. FUZZ_JOBS sets how
# many run at once (default: half the processors). Corpora live in
# build/fuzz/corpus/<name>, seeded from fuzz/seeds/<name>; crashes, leaks and
# hangs are saved in build/fuzz/findings/<name>/ (those of earlier runs are
# moved to build/fuzz/findings-earlier/<name>/) and logs in
# build/fuzz/logs/<name>.log. The exit status is 1 when anything was found.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
secs=${1:-60}
shift || true

all=(dict table lock fieldlist daybar dateparse maskfill remsetup)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

# Longest input per harness: a table is a dictionary, a data file, an index
# file of a few pages and an operation script; a DAYBAR input is the header
# and a few day records plus a script.
declare -A maxlen=(
  [dict]=4096 [table]=20000 [lock]=2048 [fieldlist]=1100
  [daybar]=4096 [dateparse]=64 [maskfill]=256 [remsetup]=3000
)

jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
# The harnesses' work directories go to memory when the host has a tmpfs
# there: their file writes then cost no disk I/O.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
[ "$jobs" -ge 1 ] || jobs=1

# ---- Build ------------------------------------------------------------------
configure() {
  CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}
build() {
  local targets=(mkseeds)
  for n in "${names[@]}"; do targets+=("fuzz_$n"); done
  cmake --build "$out" -j"$(nproc)" --target "${targets[@]}"
}
configure
if ! build; then
  # LeakSanitizer and libFuzzer come with clang's runtime package; install it
  # when the link failed for want of it, and try once more.
  if ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
    $sudo apt-get update -qq && $sudo apt-get install -y -qq libclang-rt-14-dev
    build
  else
    exit 2
  fi
fi

# ---- Seeds --------------------------------------------------------------------
# The committed seeds are small files written by mkseeds; a seed directory
# that is missing is written again.
for n in "${names[@]}"; do
  if [ ! -d "$root/fuzz/seeds/$n" ]; then
    "$out/mkseeds" "$root/fuzz/seeds"
    break
  fi
done

# ---- Run ----------------------------------------------------------------------
mkdir -p "$out/logs"
run_one() {
  local n=$1
  local corpus=$out/corpus/$n findings=$out/findings/$n
  # Findings of earlier runs are kept aside, so that this run's stand alone.
  if [ -n "$(ls -A "$findings" 2>/dev/null)" ]; then
    mkdir -p "$out/findings-earlier/$n"
    mv "$findings"/* "$out/findings-earlier/$n"/
  fi
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/seeds/$n"/* "$corpus"/ 2>/dev/null || true
  rm -f "$out/logs/$n.rc"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$out/fuzz_$n" "$corpus" \
    -max_total_time="$secs" -max_len="${maxlen[$n]:-4096}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$out/logs/$n.log" 2>&1 && rc=0 || rc=$?
  echo $rc >"$out/logs/$n.rc"
}

for n in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$n" &
done
wait
status=0

# ---- Summary ------------------------------------------------------------------
printf '%-10s %8s %12s %8s  %s\n' harness seconds executions corpus result
for n in "${names[@]}"; do
  log=$out/logs/$n.log
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1 || true)
  t=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | awk '{print $5}' | tail -1 || true)
  files=$(ls "$out/corpus/$n" | wc -l)
  found=$(ls "$out/findings/$n" 2>/dev/null | wc -l)
  rc=$(cat "$out/logs/$n.rc" 2>/dev/null || echo 1)
  if [ "$rc" -eq 0 ] && [ "$found" -eq 0 ]; then res=clean; else res="FOUND (see $log)"; status=1; fi
  printf '%-10s %8s %12s %8s  %s\n' "$n" "${t:-?}" "${execs:-?}" "$files" "$res"
done
exit $status
