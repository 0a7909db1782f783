# The binary packages:
#   cmake -DBUILD=<build dir> -DSCRATCH=<empty dir> -DVERSION=<version> -DCPACK=<cpack>
#         -DBUILDTYPE=<CMAKE_BUILD_TYPE> -P debian.cmake
# makes the .deb packages and the .tar.gz with cpack, checks the .deb's
# metadata (a description that names every program), has lintian find no
# error and no warning in either, unpacks both .deb into a scratch root
# (dpkg-deb -x, no installation), checks that the programs there are
# stripped and hardened and runs them on a sample directory; the archive
# must hold the same tree.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})  # mksample makes missing directories in upper case
set(out ${SCRATCH}/out)
run(log ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${out})  # its generators: DEB and TGZ

file(GLOB tools ${out}/orvtools_${VERSION}-1_*.deb)
file(GLOB dev ${out}/orvtools-dev_${VERSION}-1_*.deb)
file(GLOB tgz ${out}/orvtools-${VERSION}-*.tar.gz)
if(NOT tools OR NOT dev OR NOT tgz)
  message(FATAL_ERROR "cpack made:\n${log}")
endif()

run(fields dpkg-deb -f ${tools} Package Version Section Depends Maintainer Description)
expect_match("${fields}" "Package: orvtools\n" "orvtools.deb")
expect_match("${fields}" "Version: ${VERSION}-1\n" "orvtools.deb")
expect_match("${fields}" "Section: utils\n" "orvtools.deb")
expect_match("${fields}" "Depends: [^\n]*libc6" "orvtools.deb")
expect_match("${fields}" "Depends: [^\n]*libstdc\\+\\+6" "orvtools.deb")
expect_match("${fields}" "Maintainer: [^\n]+<[^\n]+@[^\n]+>" "orvtools.deb")
run(fields dpkg-deb -f ${dev} Package Section)
expect_match("${fields}" "Package: orvtools-dev\nSection: libdevel\n" "orvtools-dev.deb")

# The description names every program the package ships.
run(description dpkg-deb -f ${tools} Description)
file(GLOB programs RELATIVE ${BUILD}/bin ${BUILD}/bin/*)
foreach(p ${programs})
  expect_match("${description}" "[ \n]${p} " "orvtools.deb's description names ${p}")
endforeach()

# Debian's own check of a package: no error, no warning (information is
# allowed: the product's table name DIRECTRY reads as a typo to it).
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian not found: bash scripts/install-deps.sh installs it")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error,warning ${tools} ${dev}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian (status ${status}):\n${out}${err}")
endif()

set(root ${SCRATCH}/root)
run(log dpkg-deb -x ${tools} ${root})
run(log dpkg-deb -x ${dev} ${root})
expect_installed(${root}/usr ${BUILD}/bin)
foreach(pkg orvtools orvtools-dev)
  expect_file(${root}/usr/share/doc/${pkg}/copyright)
  expect_file(${root}/usr/share/doc/${pkg}/changelog.Debian.gz)
endforeach()
expect_file(${root}/usr/share/doc/orvtools/docs/daybar-sample.svg)  # the README's picture

# Stripped (no symbol table), bound at load with a read-only relocation
# table (full RELRO), the stack protected, and, where the build optimises,
# the C library's checked functions in use (_FORTIFY_SOURCE).
foreach(p ${programs})
  set(exe ${root}/usr/bin/${p})
  run(sections readelf -SW ${exe})
  run(dynamic readelf -dW ${exe})
  run(headers readelf -lW ${exe})
  run(symbols readelf --dyn-syms -W ${exe})
  if(sections MATCHES "\\.symtab")
    message(FATAL_ERROR "${p} in the package is not stripped")
  endif()
  expect_match("${dynamic}" "BIND_NOW|FLAGS_1[^\n]*NOW" "${p}: bound at load (-z now)")
  expect_match("${headers}" "GNU_RELRO" "${p}: RELRO")
  expect_match("${symbols}" "__stack_chk_fail" "${p}: stack protector")
  if(NOT BUILDTYPE STREQUAL "Debug")
    expect_match("${symbols}" "_chk@" "${p}: _FORTIFY_SOURCE")
  endif()
endforeach()

run(log ${root}/usr/bin/slotmend --version)
expect_match("${log}" "^slotmend \\(orvtools\\) ${VERSION}\n" "slotmend --version from the package")

make_sample(people ${root}/usr ${SCRATCH}/DATA)
run(log ${CMAKE_COMMAND} -E env DOS_TODAY=2027-03-10 ${root}/usr/bin/slotmend ${SCRATCH}/DATA)
file(SIZE ${SCRATCH}/DATA/DAYBAR.BAR size)
if(NOT size EQUAL 33308)
  message(FATAL_ERROR "slotmend from the package wrote a DAYBAR.BAR of ${size} bytes")
endif()
run(log ${root}/usr/bin/phonemig ${SCRATCH}/DATA)
string(REGEX MATCHALL "MOVING:" moved "${log}")
list(LENGTH moved moved)
if(NOT moved EQUAL people)
  message(FATAL_ERROR "phonemig from the package moved ${moved} of ${people} entries")
endif()

# The archive: the same programs and package under one top directory.
file(MAKE_DIRECTORY ${SCRATCH}/tgz)
run(log ${CMAKE_COMMAND} -E chdir ${SCRATCH}/tgz ${CMAKE_COMMAND} -E tar xzf ${tgz})
file(GLOB top ${SCRATCH}/tgz/orvtools-*)
expect_installed(${top} ${BUILD}/bin)
file(REMOVE_RECURSE ${SCRATCH})
