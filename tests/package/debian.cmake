# The binary packages:
#   cmake -DBUILD=<build dir> -DSCRATCH=<empty dir> -DVERSION=<version> -DCPACK=<cpack> -P debian.cmake
# makes the .deb packages and the .tar.gz with cpack, checks the .deb's
# metadata, unpacks both .deb into a scratch root (dpkg-deb -x, no
# installation) and runs the programs from there on a sample directory; the
# archive must hold the same tree.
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

set(root ${SCRATCH}/root)
run(log dpkg-deb -x ${tools} ${root})
run(log dpkg-deb -x ${dev} ${root})
expect_installed(${root}/usr ${BUILD}/bin)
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
