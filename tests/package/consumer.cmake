# The install and the CMake package, as another project uses them:
#   cmake -DBUILD=<build dir> -DSOURCE=<source dir> -DSCRATCH=<empty dir>
#         -DCXX=<compiler> -DGENERATOR=<generator> -DSANITIZE=<ON|OFF> -P consumer.cmake
# installs the build into SCRATCH/prefix, checks what is there, writes a
# sample directory with the installed mksample, configures and builds
# tests/consumer against the prefix (find_package(orvtools CONFIG)) and runs
# it on the sample's telephone directory: it must count the entries mksample
# reported and find the table's files sound.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})  # mksample makes missing directories in upper case
set(prefix ${SCRATCH}/prefix)
run(out ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
expect_installed(${prefix} ${BUILD}/bin)
# The installed programs are the shipped ones, never the test builds.
file(SHA256 ${BUILD}/bin/slotmend shipped)
file(SHA256 ${BUILD}/testbin/slotmend testbuild)
file(SHA256 ${prefix}/bin/slotmend installed)
if(NOT installed STREQUAL shipped OR installed STREQUAL testbuild)
  message(FATAL_ERROR "${prefix}/bin/slotmend is not the shipped build/bin/slotmend")
endif()

make_sample(people ${prefix} ${SCRATCH}/DATA)

set(flags)
if(SANITIZE)  # the libraries were built with the sanitizers: so is their user
  set(flags -DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
endif()
run(out ${CMAKE_COMMAND} -S ${SOURCE}/tests/consumer -B ${SCRATCH}/consumer -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${flags})
expect_match("${out}" "orvtools [0-9.]+ from ${prefix}/" "the package found")
run(out ${CMAKE_COMMAND} --build ${SCRATCH}/consumer)
run(out ${SCRATCH}/consumer/tablecount ${SCRATCH}/DATA/DIRECTRY)
if(NOT out STREQUAL "${people} records, sound\n")
  message(FATAL_ERROR "tablecount: \"${out}\", where mksample wrote ${people} entries")
endif()
file(REMOVE_RECURSE ${SCRATCH})
