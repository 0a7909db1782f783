#!/usr/bin/env bash
# Every program on sample data: builds the programs (the log is shown only
# when the build fails), writes the sample under build/SAMPLE/ with mksample
# and runs each tool on it, showing what it did in a few lines: the five
# maintenance tools, then the inspection tools on what they left.
#
# ORV_DEMO_BIN=DIR takes the programs from DIR instead of building them, and
# ORV_DEMO_DATA=DIR writes the sample there (the demo's own test does both).
set -euo pipefail
cd "$(dirname "$0")/.."
programs="mksample slotmend phonemig remsetup ovlsplit tblreset tbldump tbllock barshow tblcheck tblreindex tblsalvage tblload tblcopy"
if [ -n "${ORV_DEMO_BIN:-}" ]; then
  bin=$(cd "$ORV_DEMO_BIN" && pwd)
else
  mkdir -p build
  log=build/demo-build.log
  if ! { bash scripts/install-deps.sh &&
         cmake --preset default &&
         cmake --build --preset default --target $programs; } >"$log" 2>&1; then
    cat "$log"
    echo "demo: the build failed; its log is above and in $log" >&2
    exit 1
  fi
  bin=$PWD/build/default/bin
fi
data=${ORV_DEMO_DATA:-build/SAMPLE}  # named as typed; what mksample makes in it gets upper-case names
today=${DOS_TODAY:-$(date +%F)}

# The tables hold code page 437 text, as on DOS: shown here in UTF-8 (when
# iconv knows the code page), control bytes as '?'.
show() {
  if iconv -f CP437 -t UTF-8 </dev/null >/dev/null 2>&1; then
    LC_ALL=C tr '\001-\011\013-\037' '?' | iconv -f CP437 -t UTF-8
  else
    cat -v
  fi
}

# The printable runs of a binary file, one a line.
texts() { LC_ALL=C tr -c '[:print:]' '\n' <"$1" | grep -a .; }

size() { wc -c <"$1" | tr -d ' '; }

# A tool's heading: what is run and does, then what is shown of it.
heading() { printf '\n== %s\n   (%s)\n' "$1" "$2"; }

heading "mksample $data: writes the sample data" "its summary"
rm -rf "$data"
"$bin/mksample" "$data"

heading "slotmend $data: rebuilds DAYBAR.BAR from the calendar OCCUR" \
  "the first entries of the window it lists, how many"
out=$("$bin/slotmend" "$data")
printf '%s\n' "$out" | tr '\r' '\n' | sed -n '1,10p'
echo "   ... $(printf '%s' "$out" | tr '\r' '\n' | grep -ac '^ADDING:') entries listed;" \
  "DAYBAR.BAR is $(size "$data/DAYBAR.BAR") bytes"

heading "phonemig $data: builds NEWDIR from the telephone directory DIRECTRY" \
  "the first and last entries moved, how many"
out=$("$bin/phonemig" "$data")
printf '%s\n' "$out" | sed -n '1,6p' | show
echo "   ..."
printf '%s\n' "$out" | tail -n 2 | show
echo "   $(printf '%s\n' "$out" | grep -ac '^MOVING:') entries moved into NEWDIR"

heading "barshow $data --from $today --days 7 --width 80: the bar graph, a week from today" \
  "a line per day, a column per half hour: . free, - o/u, = t, # other codes"
"$bin/barshow" "$data" --from "$today" --days 7 --width 80 | sed -n '2,10p'

heading "tbldump $data OCCUR --key 0 --format csv ...: the calendar as CSV, in date order" \
  "the header and the first three rows; --date and --time make its numbers readable"
out=$("$bin/tbldump" "$data" OCCUR --key 0 --format csv --date date --time start --time end)
printf '%s\n' "$out" | tr -d '\r' | sed -n '1,4p' | cut -c1-78 | show
echo "   ... $(printf '%s\n' "$out" | tail -n +2 | grep -c .) rows; --sqlite FILE puts every table into SQLite"

site=$data/SITE
heading "remsetup A: C: in $site: sets up the remote site from the floppy $data/FLOPPY (drive A)" \
  "the first page, then what it wrote; the answers come from a here-document"
status=0
out=$(cd "$site" && DOS_DRIVE_A="$PWD/../FLOPPY" "$bin/remsetup" A: C: <<'ANSWERS'
acme
Acme Remote Office
pat
Pat Miller
hq
Head Office
2
9,5550100
ANSWERS
) || status=$?
printf '%s\n' "$out" | sed 's/\r>$//' | sed -n '3,/|$/p'
mail=$site/ORVDATA/ORVMAIL
echo "   ... $(printf '%s' "$out" | grep -c '|'$'\r''>') questions answered, status $status"
echo "   the template REMDOMN is now: $(cd "$mail" && echo ACME*)"
echo "   MAIL.BOX:        $(tr -d '\0' <"$site/MAIL.BOX")"
texts "$mail/ACME" | grep '@REMOTE@' | tr '\n' ' ' | fold -s -w 60 |
  sed '1s/^/   addresses in ACME: /; 2,$s/^/                      /'
echo
echo "   ORVNPATH:        entry 2 is now $(texts "$mail/ORVNPATH" | grep 5550100) (T: by telephone)"
echo "   ASYNCH.INI:      $(tr -d '\r' <"$site/ORVDATA/MSPPGMS/ASYNCH.INI")"
echo "   OPTIONS.OPT:     the port at offset 370 is $(od -An -tu4 -j370 -N4 "$site/ORVDATA/LIVE/OPTIONS.OPT" | tr -d ' ') (COM2)"

heading "ovlsplit 350 in $site: splits the overlay VUVEZE.OVL for two diskettes, then joins them" \
  "the last state of each progress line, the sizes, the join"
# The progress lines are rewritten in place (a carriage return each): the
# last of each piece.
(cd "$site" && "$bin/ovlsplit" 350) | tr '\r' '\n' | awk -F: 'NF == 2 && !($1 in last) { order[++n] = $1 }
  NF == 2 { last[$1] = $0 } END { for (i = 1; i <= n; i++) print last[order[i]] }'
echo "   VUVEZE.OVL $(size "$site/VUVEZE.OVL") bytes = VUVEZE.OV1 $(size "$site/VUVEZE.OV1")" \
  "+ VUVEZE.OV2 $(size "$site/VUVEZE.OV2")"
(cd "$site" && "$bin/ovlsplit") | grep -a .
cmp -s "$site/VUVEZE.OV1" "$site/VUVEZE.OVL" && echo "   the joined VUVEZE.OV1 equals VUVEZE.OVL"

heading "tblreset $data/: empties the mail and meeting tables" \
  "their data files' sizes in bytes before and after"
tables="MAILTOCO MAILNOTE MAILENCL ORVNGRUP MEETINGS ATTENDEE MEETNOTE NEWTOCO"
declare -A before
for t in $tables; do before[$t]=$(size "$data/$t"); done
status=0
"$bin/tblreset" "$data/" || status=$?
for t in $tables; do
  note=
  [ "$t" = NEWTOCO ] && note="  (emptied only with a second argument)"
  printf '   %-9s %6s -> %s%s\n' "$t" "${before[$t]}" "$(size "$data/$t")" "$note"
done
echo "   status $status; their indexes are reset to empty ones, the dictionaries not touched"

heading "tblcheck $data: verifies every table, the lock file and the bar graph, changing nothing" \
  "its summary lines after tblreset; the status"
status=0
out=$("$bin/tblcheck" "$data") || status=$?
# Each table's and file's verdict, three to a line.
printf '%s\n' "$out" | grep -a -E '^[A-Z.]+: (sound|[0-9]+ errors?|unreadable)' |
  awk -F': ' '{ printf "   %-12s %-10s", $1, $2; if (NR % 3 == 0) print "" } END { if (NR % 3) print "" }'
mend=$(printf '%s\n' "$out" | grep -a -c ': to mend: ' || true)
[ "$mend" -eq 0 ] || echo "   and $mend lines 'to mend:' naming the command that mends each table"
echo "   status $status (0: everything sound)"

heading "tbllock $data: the lock file ORVELLO.LOK, and who holds what" "its view"
"$bin/tbllock" "$data" | sed 's/^/   /'

# The tools that move records: a consistent copy of a data directory, and a
# table dumped, edited and loaded again. They work on the sample as mksample
# writes it (the one above has been emptied by tblreset), in $data-MOVE/.
move=$data-MOVE
rm -rf "$move"
mkdir -p "$move"
"$bin/mksample" "$move/DATA" >/dev/null

heading "tblcopy $move/DATA $move/copy: copies the data directory while its users could keep working" \
  "the tables the lock file lists held together for the copy, every table checked, the lock file fresh"
"$bin/tblcopy" "$move/DATA" "$move/copy" | sed -n '/^DIRECTRY:/p;/^OCCUR:/p;/^ORVELLO.LOK:/p;$p'
echo "   $(ls "$move/copy" | wc -l | tr -d ' ') files in $move/copy; tblcheck there: $("$bin/tblcheck" "$move/copy" >/dev/null && echo sound)"

heading "tbldump, an edit, tblload: the telephone directory out as CSV, a company renamed, and in again" \
  "what tblload did, and the dump afterwards against the edited export"
"$bin/tbldump" "$move/DATA" DIRECTRY --format csv >"$move/directry.csv"
sed -i 's/Baltic Shipping/Baltic Lines/' "$move/directry.csv"
echo "   $(grep -c 'Baltic Lines' "$move/directry.csv") entries edited in $move/directry.csv"
"$bin/tblload" "$move/DATA" DIRECTRY "$move/directry.csv" --replace | sed 's/^/   /'
if "$bin/tbldump" "$move/DATA" DIRECTRY --format csv | cmp -s - "$move/directry.csv"; then
  echo "   the table dumped again is the edited export, byte for byte; tblcheck: $("$bin/tblcheck" "$move/DATA" DIRECTRY >/dev/null && echo sound)"
fi
printf '\nThe sample is in %s, the copy and the reloaded directory in %s; each program has a manual page\n(man -l docs/man/slotmend.1 ...).\n' "$data" "$move"
