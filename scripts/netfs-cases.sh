#!/usr/bin/env bash
# The cases of the network-share tests, run on one share mounted twice (two
# clients, as two computers would have it), against a run on the local disk.
# scripts/netfs-test.sh runs them in the test machine (SMB and NFS) and on
# this machine (FUSE); by hand:
#
#   netfs-cases.sh reference REF               every tool on the sample, on this disk
#   netfs-cases.sh kernel NAME A B S REF OUT [enforced]
#   netfs-cases.sh fuse NAME A B S REF OUT FSWORD [strict]
#   netfs-cases.sh nolock NAME A B S REF OUT FSWORD
#
# A and B are one folder of the share as the two mounts show it, S the same
# folder on the server's own disk: each case gets a folder there, filled on
# the server with the files the local run had before the step, and what the
# step left is read back there, byte for byte. REF is what "reference" made,
# OUT a folder for what each case printed. Each case prints one line,
# "pass NAME: case" or "fail NAME: case: why"; the line "table NAME | ..." is
# what was seen of the file system itself (its row of the table in
# docs/dos-on-host.md).
#
# kernel: a share whose byte-range locks reach the other mount (cifs, nfs);
#   "enforced" when a range the other mount locked cannot be read (SMB).
#   The tools' results must be those of the local disk, and a lock held
#   through the other mount must be waited for or reported as in use, never
#   taken for damage or a missing lock file.
# fuse: a FUSE mount whose locks reach nobody; FSWORD is what the tools'
#   messages must call it. A tool that changes files must refuse there,
#   changing nothing, unless DOS_LOCKS=local; a tool that only reads warns
#   once. With DOS_LOCKS=local the results are compared with the local disk:
#   a difference fails with "strict", else it is only recorded.
# nolock: a kernel mount whose locks reach nobody (NFS mounted nolock): the
#   refusals and warnings of "fuse", nothing more.
#
# ORV_BUILD names the build (default build/default).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
build=${ORV_BUILD:-$(cd "$here/.." && pwd)/build/default}
bin=$build/bin
holder=$build/testbin/netfs-holder
export DOS_TODAY=2026-03-15 LC_ALL=C

# The answers of remsetup's dialogue, as in scripts/demo.sh.
answers='acme
Acme Remote Office
pat
Pat Miller
hq
Head Office
2
9,5550100'

# Every tool on the sample, in the order of the demo: in the reference each
# step works on what the one before left, and on a mount each step starts
# from those same files, so that one difference does not hide the next.
steps=(mksample slotmend phonemig tblcheck tbldump tbldumpkey tbldumpjson tbldumpsql tbllock barshow
       barshowsvg tblreindex tblreindexchain remsetup ovlsplit tblreset tbllockunlock tblcheckend)

# Runs step $1 in the current folder (the case's root): execs the tool,
# behind the words that follow when there are any (the holder, which then
# runs the tool), so that no shell stands between.
run_step() {
  local step=$1
  shift
  case $step in
    mksample) exec "$@" "$bin/mksample" DATA ;;
    slotmend) exec "$@" "$bin/slotmend" DATA ;;
    phonemig) exec "$@" "$bin/phonemig" DATA ;;
    tblcheck|tblcheckend) exec "$@" "$bin/tblcheck" DATA ;;
    tbldump) exec "$@" "$bin/tbldump" DATA OCCUR ;;
    tbldumpkey) exec "$@" "$bin/tbldump" DATA DIRECTRY --key 0 --format csv ;;
    tbldumpjson) exec "$@" "$bin/tbldump" DATA NEWDIR --format json ;;
    tbldumpsql) exec "$@" "$bin/tbldump" DATA --sqlite EXPORT.DB ;;
    tbllock) exec "$@" "$bin/tbllock" DATA ;;
    tbllockunlock) exec "$@" "$bin/tbllock" DATA --unlock ;;
    barshow) exec "$@" "$bin/barshow" DATA ;;
    barshowsvg) exec "$@" "$bin/barshow" DATA --svg DAYBAR.SVG ;;
    tblreindex) exec "$@" "$bin/tblreindex" DATA OCCUR ;;
    tblreindexchain) exec "$@" "$bin/tblreindex" DATA DIRECTRY --chain ;;
    remsetup) cd DATA/SITE && export DOS_DRIVE_A=$PWD/../FLOPPY && exec "$@" "$bin/remsetup" A: C: <<<"$answers" ;;
    ovlsplit) cd DATA/SITE && exec "$@" "$bin/ovlsplit" 350 x ;;
    tblreset) exec "$@" "$bin/tblreset" DATA/ ;;
    *) echo "netfs-cases: no step $step" >&2; exit 125 ;;
  esac
}

# How a person would name step $1.
command_of() {
  case $1 in
    tblcheckend) echo tblcheck ;;
    tbldumpkey) echo "tbldump --key" ;;
    tbldumpjson) echo "tbldump --format json" ;;
    tbldumpsql) echo "tbldump --sqlite" ;;
    tbllockunlock) echo "tbllock --unlock" ;;
    barshowsvg) echo "barshow --svg" ;;
    tblreindexchain) echo "tblreindex --chain" ;;
    *) echo "$1" ;;
  esac
}

prev_of() {
  local i
  for i in "${!steps[@]}"; do
    if [ "${steps[$i]}" = "$1" ]; then
      [ "$i" -gt 0 ] && echo "${steps[$((i - 1))]}" || echo empty
      return
    fi
  done
  echo "netfs-cases: no step $1" >&2
  exit 125
}

# The names and contents (SHA-256) of every file under the folder, and its
# folders, with few processes: in the emulated test machine each one costs.
manifest() {
  (cd "$1" && find . -type d -printf 'dir %P\n' -o -type f -exec sha256sum {} + | sort)
}

# case_dir ID STEP makes the case's folder on the server with the files
# the reference had before STEP, and sets res (its folder in OUT) and a, b
# and s (the case's folder through mount A, mount B and on the server).
case_dir() {
  res=$out/$1 a=$A/$1 b=$B/$1 s=$S/$1
  [ ! -e "$s" ] || rm -rf "$s"
  mkdir -p "$res" "$s"
  local from
  from=$(prev_of "$2")
  [ "$from" = empty ] || cp -R "$ref/$from/tree/." "$s/"
}

# ---- The reference -----------------------------------------------------------

reference() {
  ref=$1
  rm -rf "$ref"
  mkdir -p "$ref/empty/tree"
  local s prev=empty
  for s in "${steps[@]}"; do
    mkdir -p "$ref/$s"
    cp -R "$ref/$prev/tree" "$ref/$s/tree"
    local rc=0
    (cd "$ref/$s/tree" && run_step "$s") >"$ref/$s/out" 2>"$ref/$s/err" || rc=$?
    echo $rc >"$ref/$s/rc"
    manifest "$ref/$s/tree" >"$ref/$s/files"
    prev=$s
  done
  manifest "$ref/empty/tree" >"$ref/empty/files"
}

# ---- Judging a run -------------------------------------------------------------

# What the case's run left: its status, and the files on the server.
record() {
  echo "$1" >"$res/rc"
  manifest "$s" >"$res/files"
}

# Why the run in $1 is not the reference's step $2; nothing when it is.
differs() {
  local why=() rc want
  read -r rc <"$1/rc"
  read -r want <"$ref/$2/rc"
  [ "$rc" = "$want" ] || why+=("status $rc, on the local disk $want")
  cmp -s "$1/out" "$ref/$2/out" || why+=("stdout differs")
  cmp -s "$1/files" "$ref/$2/files" || why+=("files differ: $(diff "$ref/$2/files" "$1/files" | sed -n 's/^[<>] [0-9a-f]* *\.\///p; s/^[<>] dir /dir /p' | sort -u | head -n 4 | tr '\n' ' ')")
  [ ${#why[@]} -eq 0 ] || { local IFS=';'; echo "${why[*]}"; }
}

# Whether the run in $1 left the files as they were before step $2. A file
# it added empty does not count: phonemig makes NEWDIR's data file, empty,
# before it asks for the table, as the product does.
unchanged() {
  local empty=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 ignore
  # Empty files, and an empty index beside an empty data file that the run
  # made for its output table before it was refused (phonemig's NEWDIR when
  # there was none), are no change.
  local zeroindex=5f70bf18a086007016e948b04aed3b82103a36bea41755b6cddfaf10ace3c6ef
  ignore="^($empty |$zeroindex  ./DATA/NEWDIR.I$)"
  grep -q "  ./DATA/NEWDIR.I$" "$ref/$(prev_of "$2")/files" && ignore="^$empty "
  diff -q <(grep -Ev "$ignore" "$1/files") <(grep -Ev "$ignore" "$ref/$(prev_of "$2")/files") >/dev/null
}

# What a tool says when another user's lock is taken for damage of the
# table or of the lock file.
damage_words='damag|unreadable|no lock file|cannot be read|error reading|to mend|did not pass its check'

said_damage() { grep -Eiq "$damage_words" "$1/out" "$1/err"; }

# Whether the run in $1 of step $2 reports the table as in use, the sound
# refusal: the tool's in-use status (phonemig 13 and 14, slotmend 10,
# tblreset 9, tblreindex 4; the inspection tools say "in use"), nothing
# changed, no word of damage.
in_use_report() {
  local rc
  read -r rc <"$1/rc"
  [ "$rc" != 0 ] || return 1
  case $2 in
    phonemig) [ "$rc" = 13 ] || [ "$rc" = 14 ] || return 1 ;;
    slotmend) [ "$rc" = 10 ] || return 1 ;;
    tblreset) [ "$rc" = 9 ] || return 1 ;;
    tblreindex*) [ "$rc" = 4 ] || return 1 ;;
    *) grep -qi 'in use' "$1/out" "$1/err" || return 1 ;;
  esac
  unchanged "$1" "$2" && ! said_damage "$1"
}

summary_of() {  # the first lines of what the run said, for a failure
  cat "$1/out" "$1/err" | tr '\r' '\n' | grep -av '^MOVING:\|^ADDING:' | head -n 3 | tr '\n' '|' | cut -c1-200
}

pass() { echo "pass $name: $1"; }
fail() { echo "fail $name: $1: $2"; }

# ---- The cases -------------------------------------------------------------------

# Every step on mount A, each from the reference's files before it, compared
# with the local disk byte for byte. $1: "strict" (a difference fails) or
# "record" (it is only noted). The summary goes to fd 3.
sequence() {
  local step differed=()
  for step in "${steps[@]}"; do
    local why rc=0
    case_dir "seq-$step" "$step"
    (cd "$a" && run_step "$step") >"$res/out" 2>"$res/err" || rc=$?
    record $rc
    why=$(differs "$res" "$step")
    if [ -z "$why" ]; then
      [ "$1" = strict ] && pass "$step as on the local disk"
    else
      local want
      read -r want <"$ref/$step/rc"
      if [ "$rc" != "$want" ]; then differed+=("$(command_of "$step") ends $rc")
      else differed+=("$(command_of "$step"): other output or files"); fi
      [ "$1" = strict ] && fail "$step as on the local disk" "$why"
    fi
  done
  if [ ${#differed[@]} -eq 0 ]; then echo "identical (${#steps[@]} runs)" >&3
  else local IFS=,; echo "differ: ${differed[*]}" | sed 's/,/, /g' >&3; fi
}

# What the file system does with a lock: seen through the other mount, and
# whether the other mount can read a range locked through this one. False
# when the files put on the server are not to be seen through both mounts.
probe() {
  case_dir probe slotmend
  cmp -s "$a/DATA/ORVELLO.LOK" "$s/DATA/ORVELLO.LOK" && cmp -s "$b/DATA/ORVELLO.LOK" "$s/DATA/ORVELLO.LOK" || {
    fail "the mounts" "the server's files are not seen through both mounts"
    return 1
  }
  seen=$("$holder" lock "$a/DATA/ORVELLO.LOK" header -- "$holder" seen "$b/DATA/ORVELLO.LOK" header 2>&1)
  reads=$("$holder" lock "$a/DATA/DIRECTRY" 512+512 -- "$holder" read "$b/DATA/DIRECTRY" 512+512 2>&1)
  return 0
}

# A lock held through mount B while a step runs on mount A.
#   same   the result must be the local disk's (the tool waits for the lock,
#          or the lock does not concern it)
#   inuse  the tool must report the table as in use
#   sound  either
#   shows:RE  tbllock: a line of its table matches RE (what is held), status 0;
#          or the file reported in use (a header held throughout the retries)
# The holder lets go after a second and a half, so that a tool that waits
# finishes.
# The first word of each case says where it runs: "any" mount, or only
# where locks are enforced ("enf": SMB), since elsewhere a lock of a data
# range keeps no reader out and the case would repeat the plain run.
held_cases=(
  "any  hdr-phonemig     phonemig    DATA/ORVELLO.LOK header          same"
  "any  hdr-tbllock      tbllock     DATA/ORVELLO.LOK header          shows:^header.lock:.held"
  "any  hdr-tblcheck     tblcheck    DATA/ORVELLO.LOK header          sound"
  "any  hdr-tblreindex   tblreindex  DATA/ORVELLO.LOK header          sound"
  "any  excl-phonemig    phonemig    DATA/ORVELLO.LOK excl:NEWDIR     inuse"
  "any  excl-tbllock     tbllock     DATA/ORVELLO.LOK excl:NEWDIR     shows:^NEWDIR.*held"
  "any  excl-tblreindex  tblreindex  DATA/ORVELLO.LOK excl:OCCUR      inuse"
  "any  write-phonemig   phonemig    DATA/ORVELLO.LOK write:DIRECTRY  same"
  "any  write-tbllock    tbllock     DATA/ORVELLO.LOK write:OCCUR     shows:^OCCUR.*held"
  "any  write-tblcheck   tblcheck    DATA/ORVELLO.LOK write:OCCUR     sound"
  "any  rec-phonemig     phonemig    DATA/ORVELLO.LOK rec:DIRECTRY:3  same"
  "any  rec-tbllock      tbllock     DATA/ORVELLO.LOK rec:OCCUR:5     shows:^OCCUR.*[(]5[)]"
  "enf  data-slotmend    slotmend    DATA/OCCUR       512+512         sound"
  "enf  data-phonemig    phonemig    DATA/DIRECTRY    512+512         sound"
  "enf  data-tblcheck    tblcheck    DATA/DIRECTRY    512+512         sound"
  "enf  data-tbldump     tbldump     DATA/OCCUR       512+512         sound"
  "enf  data-tbldumpkey  tbldumpkey  DATA/DIRECTRY    512+512         sound"
  "enf  data-barshow     barshow     DATA/DAYBAR.BAR  512+512         sound"
  "enf  data-tblreindex  tblreindex  DATA/OCCUR       512+512         sound"
  "enf  data-tblreset    tblreset    DATA/MAILTOCO    512+512         sound"
)

held_case() {
  local id=$1 step=$2 file=$3 range=$4 expect=$5 rc=0 why
  case_dir "$id" "$step"
  (cd "$a" && run_step "$step" "$holder" lock "$b/$file" "$range" --for 1500 --note "$res/note" --) \
    >"$res/out" 2>"$res/err" || rc=$?
  record $rc
  [ $rc != 125 ] || { fail "$id" "the holder failed: $(summary_of "$res")"; return; }
  why=$(differs "$res" "$step")
  case $expect in
    same) [ -z "$why" ] && { pass "$id: $step waits for the lock"; return; } ;;
    inuse) in_use_report "$res" "$step" && { pass "$id: $step reports the table in use"; return; } ;;
    sound) { [ -z "$why" ] || in_use_report "$res" "$step"; } && { pass "$id: $step waits or reports in use"; return; } ;;
    shows:*)
      if [ -z "$why" ] || in_use_report "$res" "$step" ||
         { [ "$rc" = 0 ] && grep -Eq "${expect#shows:}" "$res/out" && ! said_damage "$res"; }; then
        pass "$id: $step shows the lock"
        return
      fi ;;
  esac
  if said_damage "$res"; then why="another user's lock taken for damage: $(grep -Eih -m 1 "$damage_words" "$res/out" "$res/err" | head -n 1 | cut -c1-160)"
  else why="status $rc: $(summary_of "$res")"; fi
  fail "$id" "$why"
}

# The other client's commands below name the case's folder through mount B
# as @B.
second_cmd() {
  second=()
  local w
  for w in "$@"; do second+=("${w//@B/$b}"); done
}

# A step stopped on a full pipe on mount A (as behind a pager, holding what
# it holds at that point) while the other client runs a command through
# mount B, whose status must match WANT (a pattern: 0, 0|3). Then the step
# goes on and must give the local disk's result.
#   where  id  step  want  command...
stalled_cases=(
  "any  phonemig-reader-newdir    phonemig  3    $holder reader @B/DATA NEWDIR"
  "enf  phonemig-reader-directry  phonemig  0    $holder reader @B/DATA DIRECTRY"
  "enf  phonemig-read-newdir      phonemig  0    $holder read @B/DATA/NEWDIR 0+512"
  "enf  tbldump-reader            tbldump   0    $holder reader @B/DATA OCCUR"
  "enf  slotmend-reader           slotmend  0    $holder reader @B/DATA OCCUR"
  "enf  slotmend-read-work        slotmend  0    $holder read @B/DATA/SAVE/DAYBAR.BAR 0+512"
  "enf  barshow-read              barshow   0    $holder read @B/DATA/DAYBAR.BAR 0+33308"
  "any  two-phonemig              phonemig  13   bash $self stepin @B phonemig"
  "any  two-slotmend              slotmend  11   bash $self stepin @B slotmend"
)

stalled_case() {
  local id=$1 step=$2 want=$3 rc=0 why got
  shift 3
  case_dir "$id" "$step"
  second_cmd "$@"
  (cd "$a" && run_step "$step" "$holder" stall --note "$res/note" --second-out "$res/second" "${second[@]}" --) \
    >"$res/out" 2>"$res/err" || rc=$?
  record $rc
  got=$(sed -n 's/^second //p' "$res/note" 2>/dev/null)
  if ! grep -q '^blocked yes' "$res/note" 2>/dev/null; then
    fail "$id" "$step did not stop on its output (status $rc)"
  elif ! [[ $got =~ ^($want)$ ]]; then
    fail "$id" "the other client got status $got, not $want: $(head -c 200 "$res/second" | tr '\n' '|')"
  elif why=$(differs "$res" "$step"); [ -n "$why" ]; then
    fail "$id" "$step afterwards: $why"
  else
    pass "$id: $(head -n 1 "$res/second" | cut -c1-60) ($got) from the other client"
  fi
}

# A table held through mount A as tblreindex and tblreset hold it (its
# exclusive registration where the lock file lists it, a host lock of its
# data file) while the other client works through mount B, whose status must
# match WANT. MAILTOCO is a table the lock file does not list.
#   where  id  table  want  command...
table_cases=(
  "any  hold-reader           OCCUR     3    $holder reader @B/DATA OCCUR"
  "enf  hold-read             OCCUR     0    $holder read @B/DATA/OCCUR 0+512"
  "enf  hold-reader-unlisted  MAILTOCO  0|3  $holder reader @B/DATA MAILTOCO"
)

table_case() {
  local id=$1 table=$2 want=$3 rc=0
  shift 3
  case_dir "$id" tblreindex
  second_cmd "$@"
  "$holder" table "$a/DATA" "$table" -- "${second[@]}" >"$res/out" 2>&1 || rc=$?
  if [[ $rc =~ ^($want)$ ]]; then pass "$id: $(head -n 1 "$res/out" | cut -c1-60) ($rc) while $table is held"
  else fail "$id" "the other client got status $rc, not $want: $(head -c 200 "$res/out" | tr '\n' '|')"; fi
}

# A termination request while phonemig waits for the lock file's header,
# which the other client holds for eight seconds: the run stops at once
# (before the holder lets go), with 143, having changed nothing.
stop_case() {
  local id=stop-in-wait rc=0
  case_dir $id phonemig
  (cd "$a" && run_step phonemig "$holder" lock "$b/DATA/ORVELLO.LOK" header --for 8000 --signal 1000:15 \
     --note "$res/note" --) >"$res/out" 2>"$res/err" || rc=$?
  record $rc
  if [ $rc != 143 ]; then fail "$id" "status $rc, not 143: $(summary_of "$res")"
  elif grep -q '^released' "$res/note"; then fail "$id" "phonemig ended only after the other client let go ($(tr '\n' ' ' <"$res/note"))"
  elif ! unchanged "$res" phonemig; then fail "$id" "files changed"
  else pass "$id: a stop during a lock wait ends the run at once"; fi
}

# tblcheck, through mount B, on the tables the cases hold and change, in
# every folder they left (the mail and meeting tables too: tblreset gives
# the tables it empties a new index).
check_all() {
  local d bad=()
  for d in "$B"/*/DATA; do
    [ -d "$d" ] || continue
    local rc=0 t tables=(ORVELLO.LOK)
    for t in OCCUR DIRECTRY NEWDIR DAYBAR.BAR MAILTOCO MAILNOTE MAILENCL ORVNGRUP MEETINGS ATTENDEE MEETNOTE NEWTOCO; do
      [ -f "$d/$t" ] && tables+=("$t")
    done
    (cd "$d/.." && "$bin/tblcheck" DATA "${tables[@]}" >"$out/tblcheck-$(basename "$(dirname "$d")").txt" 2>&1) || rc=$?
    [ $rc = 0 ] || bad+=("$(basename "$(dirname "$d")") ($rc)")
  done
  if [ ${#bad[@]} -eq 0 ]; then pass "tblcheck passes every table the cases left"
  else fail "tblcheck afterwards" "${bad[*]}"; fi
}

setup() {
  name=$1 A=$2 B=$3 S=$4 ref=$5 out=$6
  rm -rf "${S:?}"/* "$out"
  mkdir -p "$S" "$out"
  exec 4>&1
}

# The file system's row of the table in docs/dos-on-host.md: results vs the
# local disk | locks seen across the two mounts | reads of bytes the other
# mount locked.
table_line() {
  local r
  case $reads in read*) r=allowed ;; refused*) r=$reads ;; *) r="?: $reads" ;; esac
  echo "table $name | $1 | $([ "$seen" = held ] && echo yes || echo no) | $r |"
}

kernel() {
  setup "$@"
  local enforced=${7:-} results c
  probe || return
  if [ "$seen" = held ]; then pass "a lock taken through one mount is seen through the other"
  else fail "two clients" "a lock taken through one mount is not seen through the other ($seen)"; fi
  if [ -n "$enforced" ]; then
    case $reads in refused*) pass "a range the other mount locked cannot be read ($reads)" ;;
      *) fail "enforced locks" "a range the other mount locked was read ($reads)" ;; esac
  fi
  results=$(sequence strict 3>&1 >&4)
  local runs="any${enforced:+|enf}" where
  # Each line of a case table is split into its words.
  # shellcheck disable=SC2086
  for c in "${held_cases[@]}"; do set -- $c; where=$1; shift; [[ $where =~ ^($runs)$ ]] && held_case "$@"; done
  # shellcheck disable=SC2086
  for c in "${stalled_cases[@]}"; do set -- $c; where=$1; shift; [[ $where =~ ^($runs)$ ]] && stalled_case "$@"; done
  # shellcheck disable=SC2086
  for c in "${table_cases[@]}"; do set -- $c; where=$1; shift; [[ $where =~ ^($runs)$ ]] && table_case "$@"; done
  stop_case
  check_all
  table_line "$results"
}

# Without DOS_LOCKS a tool that changes files refuses, naming the file
# system, and changes nothing; one that only reads gives its result and one
# warning.
fuse_refusals() {
  local step rc why
  for step in slotmend phonemig tblreindex tblreset tbllockunlock; do
    rc=0
    case_dir "refuse-$step" "$step"
    (cd "$a" && unset DOS_LOCKS && run_step "$step") >"$res/out" 2>"$res/err" || rc=$?
    record $rc
    if [ $rc = 0 ]; then fail "refuse-$step" "$step changed files where locks do not reach"
    elif ! unchanged "$res" "$step"; then fail "refuse-$step" "$step refused (status $rc) but changed files"
    elif ! cat "$res/out" "$res/err" | grep -Eiq "$fsword"; then fail "refuse-$step" "the refusal does not name the file system: $(summary_of "$res")"
    else pass "refuse-$step: $step refuses where locks do not reach"; fi
  done
  for step in tblcheck tbldump tbllock barshow; do
    rc=0
    case_dir "warn-$step" "$step"
    (cd "$a" && unset DOS_LOCKS && run_step "$step") >"$res/out" 2>"$res/err" || rc=$?
    record $rc
    why=$(differs "$res" "$step")
    if [ -n "$why" ]; then fail "warn-$step" "$why"
    elif [ "$(grep -Eic "$fsword" "$res/err")" != 1 ]; then
      fail "warn-$step" "not one warning naming the file system on standard error: $(head -c 200 "$res/err" | tr '\n' '|')"
    else pass "warn-$step: $step warns once and goes on"; fi
  done
}

# tblreindex with DOS_LOCKS=local: the index is never lost, and what the run
# says of it is true (the new index in place after status 0; "as it was"
# means the old one is).
reindex_truth() {
  local step=tblreindex rc=0
  case_dir reindex-truth $step
  (cd "$a" && run_step $step) >"$res/out" 2>"$res/err" || rc=$?
  record $rc
  local old new=$ref/$step/tree/DATA/OCCUR.I now=$s/DATA/OCCUR.I
  old=$ref/$(prev_of $step)/tree/DATA/OCCUR.I
  if [ ! -f "$now" ]; then fail "reindex-truth" "OCCUR.I is gone (status $rc: $(summary_of "$res"))"
  elif [ $rc = 0 ] && ! cmp -s "$now" "$new"; then fail "reindex-truth" "status 0, but OCCUR.I is not the new index"
  elif grep -q 'as it was' "$res/out" && ! cmp -s "$now" "$old"; then fail "reindex-truth" "says OCCUR.I is as it was, but it is not"
  elif ! cmp -s "$now" "$old" && ! cmp -s "$now" "$new"; then fail "reindex-truth" "OCCUR.I is neither the old nor the new index"
  else pass "reindex-truth: tblreindex keeps an index and says where it stands (status $rc)"; fi
}

fuse() {
  setup "$@"
  fsword=$7
  local strict=${8:-} results
  export DOS_LOCKS=local
  probe || return
  fuse_refusals
  results=$(sequence "${strict:-record}" 3>&1 >&4)
  [ -n "$strict" ] || reindex_truth
  table_line "$results, with DOS_LOCKS=local"
}

nolock() {
  setup "$@"
  fsword=$7
  probe || return
  fuse_refusals
  table_line "not compared"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case $cmd in
  reference) reference "$@" ;;
  kernel) kernel "$@" ;;
  fuse) fuse "$@" ;;
  nolock) nolock "$@" ;;
  stepin) cd "$1" && run_step "$2" ;;
  *) echo "usage: netfs-cases.sh reference REF | kernel NAME A B S REF OUT [enforced]" \
          "| fuse NAME A B S REF OUT FSWORD [strict] | nolock NAME A B S REF OUT FSWORD" >&2; exit 2 ;;
esac
