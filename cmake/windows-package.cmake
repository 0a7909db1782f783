# The Windows package: cpack (in the build directory) makes
#   orvtools-<version>-win64.zip   orvtools-<version>-win64\ with
#     bin\      the programs, each a .exe that runs alone (linked -static)
#     man\      each program's manual page as text
#     README.md, LICENSE, docs\   the README and the pages it links to
# Only the "tools" component goes in: the libraries and headers are for
# building on Linux.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT tools)
file(GLOB orv_formatdocs ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${orv_formatdocs} ${CMAKE_SOURCE_DIR}/docs/daybar-sample.svg DESTINATION docs COMPONENT tools)

set(CPACK_PACKAGE_NAME orvtools)
set(CPACK_PACKAGE_VENDOR "orvtools")
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME orvtools-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_FILE_NAME orvtools-${PROJECT_VERSION}-win64)
include(CPack)
