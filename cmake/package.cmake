# The CMake package and the binary packages, after every target is defined.
#
# find_package(orvtools CONFIG) finds lib/cmake/orvtools/ under an install
# prefix and gives the imported targets orvtools::dos, orvtools::engine,
# orvtools::tablayer and orvtools::formats (static libraries; each brings the
# ones it needs, and the C++ standard they are written in).
#
# cpack (in the build directory) makes
#   orvtools_<version>-1_<arch>.deb      the programs, their manual pages, the documents
#   orvtools-dev_<version>-1_<arch>.deb  the libraries, headers and CMake package
#   orvtools-<version>-Linux.tar.gz      all of it, as the prefix's tree
# Programs are stripped in the packages. The .deb's dependencies are computed
# from the programs' shared libraries by dpkg-shlibdeps (dpkg-dev), or stated
# when it is missing. Each package carries the machine-readable copyright
# file and the Debian changelog in its own share/doc/<package>/
# (cmake/debian/), as Debian's policy asks and lintian checks.
include(CMakePackageConfigHelpers)

# The Windows build's package is one ZIP of the programs, their manual
# pages as text and the README (cmake/windows-package.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)
  return()
endif()

install(EXPORT orvtoolsTargets NAMESPACE orvtools:: DESTINATION ${ORV_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvtoolsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/orvtoolsConfig.cmake INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvtoolsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvtoolsConfig.cmake ${CMAKE_BINARY_DIR}/orvtoolsConfigVersion.cmake
        DESTINATION ${ORV_INSTALL_CMAKEDIR} COMPONENT dev)

# The README goes with the programs, and beside it in docs/ the pages and the
# picture it links to, so that its links lead somewhere once installed.
file(GLOB orv_formatdocs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(FILES ${orv_formatdocs} ${CMAKE_SOURCE_DIR}/docs/daybar-sample.svg DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        COMPONENT tools)

# The copyright file and the changelog of each package, in the directory
# named after the package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
find_program(ORV_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
                   COMMAND ${ORV_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog.Debian
                           > ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian COMMENT "Compressing the Debian changelog")
add_custom_target(debianchangelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(pkg IN ITEMS tools:orvtools dev:orvtools-dev)
  string(REPLACE ":" ";" pkg ${pkg})
  list(GET pkg 0 component)
  list(GET pkg 1 name)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/${name}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${name} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME orvtools)
set(CPACK_PACKAGE_VENDOR "orvtools")
set(CPACK_PACKAGE_CONTACT "orvtools maintainers <orvtools@example.org>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tools dev)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME orvtools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME orvtools-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Each package's description: its first line is the Debian synopsis (no
# package-wide summary is set, which CPack would put in front of both).
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"maintenance and inspection tools for ORVELLO data directories
Command-line tools that look after the data of the DOS group-productivity
product ORVELLO on Linux, in directories copied from or shared with DOS
machines. The maintenance utilities: slotmend rebuilds a user's appointment
bar graph, phonemig migrates the telephone directory, remsetup sets up a
freshly copied remote site, ovlsplit splits the overlay file for diskettes
and joins it again, tblreset empties the mail and meeting tables. The
inspection tools: tbldump shows a table as text, CSV or JSON and exports a
directory into SQLite or as an SQL script, tbllock shows the lock file and
clears stale counts, barshow draws the bar graph in the terminal or as SVG,
tblcheck verifies the tables without changing them, tblreindex rebuilds a
table's index from its records. The tools that move records: the program
tblsalvage writes the whole records of a damaged table as a new one, the
program tblload puts a tbldump export back into a table, and tblcopy copies
a data directory consistently while its users work. mksample writes sample
data to try them on.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"ORVELLO table engine and table layer: static libraries and headers
The indexed-table engine (dictionary, data and index files with B-trees),
the table layer with the shared lock file, the DOS platform layer they run
on and the formats library (writers and an engine-independent checker), as
static libraries with their headers and a CMake package: find_package(orvtools
CONFIG) gives orvtools::engine, orvtools::tablayer, orvtools::formats and
orvtools::dos.")
find_program(ORV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ORV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
