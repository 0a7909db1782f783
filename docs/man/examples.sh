#!/usr/bin/env bash
# Runs the commands of a manual page's EXAMPLES as a newcomer pastes them:
#   bash examples.sh PAGE BINDIR
# in a scratch directory that holds the sample `mksample data` writes (its
# DAYBAR.BAR rebuilt by slotmend), and a share at /srv/orvello holding a
# user's data directory ORVDATA/U1 made the same way: the pages name that
# share, the script puts a scratch directory in its place. The programs are
# taken from BINDIR. Every command must end with status 0; the page must
# also render within 80 columns, so that no example wraps on a terminal.
set -euo pipefail
page=$1
bin=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$bin:$PATH"
unset DOS_TODAY COLUMNS

# The page as a terminal shows it.
wide=$(mandoc -Tascii "$page" | sed -e 's/.\x08//g' | awk 'length($0) > 80' || true)
if [ -n "$wide" ]; then
  printf '%s: lines wider than 80 columns:\n%s\n' "$page" "$wide" >&2
  exit 1
fi

# The commands: ".Dl $ ..." lines and the "$ " lines of literal displays,
# with the lines that follow one of them in its display (a continuation
# after '\' or '|'), roff escapes undone.
commands=$(awk '
  /^\.Sh / { inex = ($0 == ".Sh EXAMPLES"); next }
  !inex { next }
  /^\.Bd -literal/ { lit = 1; next }
  /^\.Ed/ { lit = 0; next }
  /^\.Dl \$ / { sub(/^\.Dl \$ /, ""); print "\001" $0; next }
  lit && /^\$ / { sub(/^\$ /, ""); print "\001" $0; next }
  lit { print }
' "$page" | sed -e 's/\\e/\\/g' -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e 's/\\(aq/'"'"'/g' -e 's/\\&//g' \
          -e "s|/srv/orvello|$scratch/srv/orvello|g")
if [ -z "$commands" ]; then
  echo "$page: no commands in EXAMPLES" >&2
  exit 1
fi

# Each line of each command as the terminal shows it, unbroken (mandoc
# breaks a display line that is too long, which a paste then gets wrong).
rendered=$(mandoc -Tascii "$page" | sed -e 's/.\x08//g')
while IFS= read -r line; do
  line=${line#$'\001'}
  line=${line#"${line%%[! ]*}"}
  line=${line//$scratch/}
  if ! grep -qF -- "$line" <<<"$rendered"; then
    printf '%s: this line of an example is broken when rendered:\n%s\n' "$page" "$line" >&2
    exit 1
  fi
done <<<"$commands"

cd "$scratch"
mkdir -p srv/orvello/ORVDATA
for d in data srv/orvello/ORVDATA/U1; do
  mksample "$d" >/dev/null
  slotmend "$d" >/dev/null
done

# One script, each command checked as it ends; the shell's state (cd)
# carries from one to the next as it does at a prompt.
script=$scratch/examples.bash
{
  echo 'fail() { printf "failed (status %s): %s\n" "$1" "$2" >&2; exit 1; }'
  printf '%s\n' "$commands" | awk '
    function flush() { if (cmd != "") { printf "%s\n", cmd; gsub(/'\''/, "'\''\\'\'''\''", cmd); printf "s=$?; [ $s -eq 0 ] || fail $s '\''%s'\''\n", cmd } cmd = "" }
    /^\001/ { flush(); cmd = substr($0, 2); next }
    { cmd = cmd "\n" $0 }
    END { flush() }'
} >"$script"
[ -z "${EXAMPLES_SHOW:-}" ] || cat "$script" >&2
bash "$script" </dev/null >"$scratch/out.txt" 2>"$scratch/err.txt" || {
  cat "$scratch/err.txt" >&2
  exit 1
}
