# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model of g++-mingw-w64-x86-64-posix, which C++'s threads and the standard
# library's locks need). The programs and tests built this way run here
# under Wine (CMAKE_CROSSCOMPILING_EMULATOR): ctest starts every test
# program through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORV_MINGW_PREFIX}-gcc-posix)  # GoogleTest's project enables C
set(CMAKE_CXX_COMPILER ${ORV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 runs 64-bit programs without the 32-bit half of Wine.
# The Wine prefix lives in the build directory, so that a build never
# touches the user's own; tests/windows/wine.cmake starts and stops its
# server around the tests.
find_program(ORV_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(ORV_WINE64 wine64)
if(ORV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
      WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${ORV_WINE64})
endif()
