#!/usr/bin/env bash
# Builds the project, writes a small realistic data directory under
# build/sample/ and runs the main jobs on it: slotmend rebuilds the user's
# appointment bar graph, phonemig migrates the telephone directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target mksample slotmend phonemig
bin=build/default/bin
rm -rf build/sample
"$bin/mksample" build/sample
echo "== slotmend build/sample"
"$bin/slotmend" build/sample
echo
echo "== phonemig build/sample"
"$bin/phonemig" build/sample | tail -n 5
echo "(phonemig moved $(wc -c < build/sample/NEWDIR) bytes of NEWDIR records)"
ls -l build/sample
