# The tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR,
# cmake/mingw-w64.cmake).
#
# Which suites run here. The others stay on Linux, for these reasons:
# - the test build of the platform (counters of host calls, the fault
#   switch DOS_FAULT, lost unflushed writes, enforced locks DOS_ENFORCE, a
#   pretended file system DOS_FSTYPE) wraps the POSIX host's table of calls,
#   which the Windows host does not have: every suite that includes
#   dos/testing/dostest.h or runs the tools' test builds;
# - a second process made with fork (ChildHold), a standard output that
#   cannot be written (badstdout), pseudo-terminals and the closed pipe's
#   SIGPIPE are POSIX's;
# - Wine does not enforce byte-range locks on reads and writes, and follows
#   this system's symbolic links where Windows would see a reparse point
#   (and cannot make one: dos_listdir):
#   the shared-volume suites (dos_share, tools_share) and the link cases
#   belong to Linux and to the network-volume test's SMB mount;
# - POSIX host paths, permission bits and errno values (dos_path, dos_file,
#   dos_names, dos_safety, dos_replace, dos_lock, dos_map; dates, which sets
#   the environment with setenv), SQLite and expat,
#   which Debian has for Linux only (tbldump's, tblload's and barshow's
#   suites), and the demo's shell script.
# What every tool does on Windows is compared with the Linux build byte for
# byte by the comparison below, and the Windows host's own rules have their
# suite (dos_host_test).
set(ORV_WINDOWS_SUITES
    dos_host_test engine_btree_random_test engine_btree_records_test
    engine_dict_test engine_model_test maskfill_test regress_fuzz_test tablayer_default_test
    tablayer_nolock_test tablayer_readonly_test tools_helpversion_test util_test)

# GoogleTest built from Debian's sources for the target.
set(ORV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's package googletest)")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ORV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # GTest::gtest, GTest::gtest_main

# A path of this system as Wine's drive Z: shows it.
function(orv_winepath out path)
  string(REPLACE "/" "\\\\" win "${path}")
  set(${out} "Z:${win}" PARENT_SCOPE)
endfunction()

# One Wine server for all the tests, started before the first with a
# throw-away run (a test would otherwise start its own and wait for the
# prefix to be made), and stopped after the last.
find_program(ORV_WINESERVER wineserver REQUIRED)
set(ORV_WINEENV WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
add_test(NAME Wine.Start
         COMMAND ${CMAKE_COMMAND} -E env ${ORV_WINEENV}
                 sh -c "\"$0\" -p </dev/null >/dev/null 2>&1 && \"$1\" \"$2\" --version >/dev/null 2>&1" ${ORV_WINESERVER} ${ORV_WINE64}
                 $<TARGET_FILE:mksample>)
add_test(NAME Wine.Stop COMMAND ${CMAKE_COMMAND} -E env ${ORV_WINEENV} ${ORV_WINESERVER} -k)
set_tests_properties(Wine.Start PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
set_tests_properties(Wine.Stop PROPERTIES FIXTURES_CLEANUP wine)
set(ORV_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# The same results: every tool of this build on the sample data, beside the
# same tool of a Linux build of this tree on a copy of it. The Linux build
# is made here, programs only, in native/.
include(ExternalProject)
ExternalProject_Add(native
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/native
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TESTS=OFF -DORV_WERROR=${ORV_WERROR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
add_test(NAME Windows.SameResultsAsLinux
         COMMAND ${CMAKE_COMMAND} -E env ${ORV_WINEENV}
                 bash ${CMAKE_SOURCE_DIR}/scripts/wine-compare.sh ${CMAKE_BINARY_DIR}/native/bin ${CMAKE_BINARY_DIR}/bin
                 ${ORV_WINE64} ${CMAKE_CURRENT_BINARY_DIR}/wine-compare)
set_tests_properties(Windows.SameResultsAsLinux PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)

# The ZIP: what CPack makes holds every program, its manual page as text
# and the README.
add_test(NAME Package.WindowsZip
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/package-zip
                 -DVERSION=${PROJECT_VERSION} -DCPACK=${CMAKE_CPACK_COMMAND}
                 -P ${CMAKE_CURRENT_LIST_DIR}/zip.cmake)
set_tests_properties(Package.WindowsZip PROPERTIES LABELS package TIMEOUT 300)
