#!/usr/bin/env bash
# Draws docs/daybar-sample.svg, the README's picture of the sample's bar
# graph: mksample's data directory for a fixed day (DOS_TODAY), its
# DAYBAR.BAR rebuilt by slotmend, drawn by barshow. Run it after a build;
# the programs are taken from build/default/bin unless a directory is given.
#   bash scripts/barpicture.sh [BINDIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/default/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DOS_TODAY=2026-03-15
cd "$work"
"$bin/mksample" DATA >/dev/null
"$bin/slotmend" DATA >/dev/null
"$bin/barshow" DATA --svg BAR.SVG
cp BAR.SVG "$root/docs/daybar-sample.svg"
# It must render: a PNG made from it when rsvg-convert is there.
if command -v rsvg-convert >/dev/null; then rsvg-convert BAR.SVG -o BAR.PNG; fi
echo "docs/daybar-sample.svg: $(wc -c < BAR.SVG) bytes"
