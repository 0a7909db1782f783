#!/usr/bin/env bash
# The bench command: builds orvbench and the tools it runs in build/bench
# (Release) and runs it. Arguments go to orvbench, e.g.
#   bash bench/run.sh --sizes 10000,100000 --tool-sizes 100000
# Data files are written under build/bench/work and removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f /usr/include/sqlite3.h ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq libsqlite3-dev
fi
# Release at -O2: g++ 12 at -O3 reports a false -Wrestrict inside std::string,
# which -Werror turns into a failed build.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DORV_BENCH=ON -DORV_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target orvbench >/dev/null
exec build/bench/bin/orvbench --work build/bench/work "$@"
