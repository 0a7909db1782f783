# Installation: where things go (GNU directory names under the prefix) and
# orv_library(), which makes one of the project's libraries installable.
#
#   bin/                      the programs (orv_tool, mksample)
#   share/man/man1/           their manual pages (docs/man/)
#   include/orvtools/<dir>/   the public headers of each library
#   lib/                      the libraries, liborv<name>.a
#   lib/cmake/orvtools/       the CMake package: find_package(orvtools CONFIG)
#
# Installed files belong to one of two components: "tools" (programs, manual
# pages, documents) and "dev" (libraries, headers, CMake package); the
# packages split along them (cmake/package.cmake).
include(GNUInstallDirs)

set(ORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvtools)

# orv_library(<target> HEADERS <header>...) for a library in its own
# directory: code includes its headers as "<dir>/<header>", from the source
# tree while building and from include/orvtools/ once installed; the library
# installs as liborv<target>.a (a plain "libdos.a" would clash with others)
# into the export set of the CMake package, the headers named beside it.
# Only the named headers are public: a library's internal headers stay out.
function(orv_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orvtools>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME orv${target})
  install(TARGETS ${target} EXPORT orvtoolsTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvtools/${dir} COMPONENT dev)
endfunction()
