#!/usr/bin/env bash
# Installs what the build and tests need from Debian's packages, when missing.
# With the argument "windows" (the mingw preset), also what the Windows
# build needs: MinGW-w64's g++ (its POSIX thread model), Wine to run the
# programs and tests, and GoogleTest's sources to build it for Windows.
set -euo pipefail
need=()
if [ "${1:-}" = windows ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
  [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
  command -v mandoc >/dev/null || need+=(mandoc)   # the manual pages as text in the ZIP
fi
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# tbldump: the system SQLite (and its shell, which the tests open the
# export with), the distribution's JSON library.
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
command -v sqlite3 >/dev/null || need+=(sqlite3)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# barshow's tests parse its SVG with expat; the README's picture is checked
# by converting it to PNG (rsvg-convert).
[ -f /usr/include/expat.h ] || need+=(libexpat1-dev)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
command -v mandoc >/dev/null || need+=(mandoc)                # lints the manual pages
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)      # the .deb's dependencies
command -v lintian >/dev/null || need+=(lintian)              # the package test checks the .deb files
# Tried, and the build goes on without them when they cannot be had: the
# PostgreSQL server that tbldump --sql's script is loaded into by its tests
# (which say so and skip where it is missing).
want=()
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || want+=(postgresql)
if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${need[@]}"
fi
if [ ${#want[@]} -gt 0 ]; then
  { [ ${#need[@]} -gt 0 ] || $SUDO apt-get update -qq; } &&
    $SUDO apt-get install -y -qq "${want[@]}" ||
    echo "install-deps: ${want[*]} could not be installed; the tests that need it are skipped" >&2
fi
