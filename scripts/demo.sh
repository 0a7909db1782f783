#!/usr/bin/env bash
# Builds the project, writes a small realistic data directory under
# build/SAMPLE/ and runs the main jobs on it: slotmend rebuilds the user's
# appointment bar graph, phonemig migrates the telephone directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target mksample slotmend phonemig
bin=build/default/bin
data=build/SAMPLE  # mksample makes the directories it creates in upper case, as DOS does

# The tables hold code page 437 text, as on DOS: shown here in UTF-8 (when
# iconv knows the code page), control bytes as '?'.
show() {
  if iconv -f CP437 -t UTF-8 </dev/null >/dev/null 2>&1; then
    LC_ALL=C tr '\001-\011\013-\037' '?' | iconv -f CP437 -t UTF-8
  else
    cat -v
  fi
}

echo
echo "== mksample $data"
rm -rf "$data"
"$bin/mksample" "$data"

echo
echo "== slotmend $data   (one ADDING line per entry of the window; the first shown)"
out=$("$bin/slotmend" "$data")
printf '%s\n' "$out" | tr '\r' '\n' | sed -n '1,11p'
echo "   ... $(printf '%s' "$out" | tr '\r' '\n' | grep -ac '^ADDING:') entries listed;" \
  "DAYBAR.BAR is $(wc -c < "$data/DAYBAR.BAR") bytes"

echo
echo "== phonemig $data   (one MOVING line per entry; the first and last shown)"
out=$("$bin/phonemig" "$data")
printf '%s\n' "$out" | sed -n '1,8p' | show
echo "   ..."
printf '%s\n' "$out" | tail -n 3 | show
echo "   $(printf '%s\n' "$out" | grep -ac '^MOVING:') entries moved into NEWDIR"

echo
ls -l "$data"
