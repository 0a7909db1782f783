#!/usr/bin/env bash
# Every tool of the Windows build on the sample data, under Wine, beside the
# same tool of a Linux build on a copy of the same data: standard output,
# exit status and every file each step leaves must be the same, byte for
# byte. The mingw preset's tests run it (Windows.SameResultsAsLinux); by hand:
#
#   wine-compare.sh LINUXBIN WINBIN WINE OUT
#
# LINUXBIN holds the Linux programs, WINBIN the .exe files, WINE is Debian's
# wine64, OUT a folder for what each side printed and left. In the Linux
# run each step works on what the one before left; the Windows run of a step
# starts from those same files, so that one difference does not hide the
# next. Each step prints "pass STEP" or "fail STEP: why"; the last line is
# "N passed, N failed", and the status is 1 when any failed.
set -uo pipefail
linuxbin=$1 winbin=$2 wine=$3 out=$4
export DOS_TODAY=2026-03-15 LC_ALL=C
unset DOS_NOMAP DOS_LOCKS

# The answers of remsetup's dialogue, as in scripts/demo.sh.
answers='acme
Acme Remote Office
pat
Pat Miller
hq
Head Office
2
9,5550100'

steps=(mksample slotmend phonemig tblcheck tbldump tbldumpkey tbldumpjson tbldump850 tbldump1252 tbldumpsql
       tbldumpschema tbldumppages tbllock barshow barshowsvg tblreindex tblreindexchain tblsalvage tblload
       tblcopy remsetup ovlsplit ovljoin tblreset tbllockunlock tblcheckend)

# Runs program $2 of side $1 (linux or windows) with the arguments after it.
tool() {
  local side=$1 program=$2
  shift 2
  if [ "$side" = linux ]; then "$linuxbin/$program" "$@"; else "$wine" "$winbin/$program.exe" "$@"; fi
}

# Runs step $2 with side $1's programs in the current folder (the step's tree).
run_step() {
  local side=$1 step=$2
  case $step in
    mksample) tool "$side" mksample DATA ;;
    slotmend) tool "$side" slotmend DATA ;;
    phonemig) tool "$side" phonemig DATA ;;
    tblcheck|tblcheckend) tool "$side" tblcheck DATA ;;
    tbldump) tool "$side" tbldump DATA OCCUR ;;
    tbldumpkey) tool "$side" tbldump DATA DIRECTRY --key 0 --format csv --codepage 437 ;;
    tbldumpjson) tool "$side" tbldump DATA NEWDIR --format json ;;
    tbldump850) tool "$side" tbldump DATA DIRECTRY --format json --codepage 850 ;;
    tbldump1252) tool "$side" tbldump DATA MAILNOTE --format csv --codepage 1252 ;;
    tbldumpsql) tool "$side" tbldump DATA --sql EXPORT.SQL ;;
    tbldumpschema) tool "$side" tbldump DATA OCCUR --schema ;;
    tbldumppages) tool "$side" tbldump DATA DIRECTRY --pages ;;
    tbllock) tool "$side" tbllock DATA ;;
    tbllockunlock) tool "$side" tbllock DATA --unlock ;;
    barshow) tool "$side" barshow DATA ;;
    barshowsvg) tool "$side" barshow DATA --svg DAYBAR.SVG ;;
    tblreindex) tool "$side" tblreindex DATA OCCUR ;;
    tblreindexchain) tool "$side" tblreindex DATA DIRECTRY --chain ;;
    tblsalvage) tool "$side" tblsalvage DATA OCCUR --to SALVAGED --date date ;;
    tblload) tool "$side" tbldump DATA ORVNGRUP --format json >GROUPS.JSON &&
             tool "$side" tblload DATA ORVNGRUP GROUPS.JSON --append ;;
    tblcopy) tool "$side" tblcopy DATA COPY ;;
    remsetup) (cd DATA/SITE && DOS_DRIVE_A=../FLOPPY tool "$side" remsetup A: C: <<<"$answers") ;;
    ovlsplit) (cd DATA/SITE && tool "$side" ovlsplit 350 x) ;;
    ovljoin) (cd DATA/SITE && tool "$side" ovlsplit) ;;
    tblreset) tool "$side" tblreset DATA/ ;;
    *) echo "wine-compare: no step $step" >&2; return 125 ;;
  esac
}

# The names and contents of every file under the folder, and its folders.
manifest() {
  (cd "$1" && find . -type d -printf 'dir %P\n' -o -type f -exec sha256sum {} + | sort)
}

passed=0 failed=0
pass() { echo "pass $1"; passed=$((passed + 1)); }
fail() { echo "fail $1: $2"; failed=$((failed + 1)); }

rm -rf "$out"
mkdir -p "$out/linux/start/tree"
prev=start
for s in "${steps[@]}"; do
  for side in linux windows; do
    d=$out/$side/$s
    mkdir -p "$d"
    cp -R "$out/linux/$prev/tree" "$d/tree"
    rc=0
    (cd "$d/tree" && run_step $side "$s") >"$d/run" 2>"$d/err" || rc=$?
    # How long tblcopy held the tables is the clock's, not the data's.
    sed -E 's/held together for [0-9]+ ms/held together for N ms/' "$d/run" >"$d/out"
    echo $rc >"$d/rc"
    manifest "$d/tree" >"$d/files"
  done
  l=$out/linux/$s w=$out/windows/$s why=()
  cmp -s "$l/rc" "$w/rc" || why+=("status $(cat "$w/rc"), on Linux $(cat "$l/rc")")
  cmp -s "$l/out" "$w/out" || why+=("stdout differs: $(diff "$l/out" "$w/out" | head -n 3 | tr '\n' '|')")
  cmp -s "$l/files" "$w/files" ||
    why+=("files differ: $(diff "$l/files" "$w/files" | sed -n 's/^[<>] [0-9a-f]* *\.\///p; s/^[<>] dir /dir /p' | sort -u | head -n 4 | tr '\n' ' ')")
  if [ ${#why[@]} -eq 0 ]; then pass "$s (status $(cat "$l/rc"))"; else msg=$(IFS=";"; echo "${why[*]}"); fail "$s" "$msg"; fi
  prev=$s
done

# The one thing the Windows build does not do: an export into SQLite. It
# says so, as a usage error, and writes nothing.
d=$out/windows/sqlite
mkdir -p "$d"
cp -R "$out/linux/phonemig/tree" "$d/tree"
before=$(manifest "$d/tree")
rc=0
(cd "$d/tree" && "$wine" "$winbin/tbldump.exe" DATA --sqlite EXPORT.DB) >"$d/out" 2>"$d/err" || rc=$?
if [ $rc != 2 ]; then fail "tbldump --sqlite" "status $rc, not 2"
elif ! grep -q -- "--sqlite is not in the Windows build" "$d/err"; then fail "tbldump --sqlite" "no word of why: $(head -c 200 "$d/err")"
elif [ "$before" != "$(manifest "$d/tree")" ]; then fail "tbldump --sqlite" "files changed"
else pass "tbldump --sqlite (refused in the Windows build, status 2)"; fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
