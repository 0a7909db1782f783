# Libraries of the distribution in a cross build for Windows. Debian has
# no MinGW builds of them; nlohmann-json is a header library, so its
# headers serve the Windows build as they are. Its CMake package cannot be
# used there: it names /usr/include, whose headers are this system's, not
# the target's. The headers are copied into the build directory and given
# as the same target the package defines.
if(WIN32 AND NOT TARGET nlohmann_json::nlohmann_json)
  set(ORV_NLOHMANN_INCLUDE /usr/include/nlohmann CACHE PATH "The distribution's nlohmann-json headers")
  if(NOT EXISTS ${ORV_NLOHMANN_INCLUDE}/json.hpp)
    message(FATAL_ERROR "nlohmann-json's headers are not in ${ORV_NLOHMANN_INCLUDE} (package nlohmann-json3-dev)")
  endif()
  file(COPY ${ORV_NLOHMANN_INCLUDE} DESTINATION ${CMAKE_BINARY_DIR}/thirdparty/include)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/thirdparty/include)
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
endif()
