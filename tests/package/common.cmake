# Helpers of the package tests (cmake -P scripts run by CTest).

# run(<var> <command>...): runs the command; fails the test when it ends with
# a status other than 0, with its output. The output is left in <var>.
function(run var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " cmd ${ARGN})
    message(FATAL_ERROR "${cmd}\nended with ${status}\n${out}${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "missing: ${path}")
  endif()
endfunction()

function(expect_no_file path)
  if(EXISTS ${path})
    message(FATAL_ERROR "must not be there: ${path}")
  endif()
endfunction()

function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: \"${text}\" does not match \"${regex}\"")
  endif()
endfunction()

# expect_installed(<root> <bindir>): every program that the build made
# (<bindir>/*) is at <root>/bin/ with its manual page at
# <root>/share/man/man1/<program>.1.gz; the libraries' public headers and the
# CMake package are there and nothing internal is.
function(expect_installed root bindir)
  file(GLOB programs RELATIVE ${bindir} ${bindir}/*)
  if(NOT programs)
    message(FATAL_ERROR "no program in ${bindir}")
  endif()
  foreach(p ${programs})
    expect_file(${root}/bin/${p})
    expect_file(${root}/share/man/man1/${p}.1.gz)
  endforeach()
  foreach(h dos/dos.h dos/le.h engine/engine.h engine/format.h engine/keyorder.h tablayer/tablayer.h
            tablayer/lkformat.h formats/barformat.h formats/check.h formats/dict.h)
    expect_file(${root}/include/orvtools/${h})
  endforeach()
  foreach(h engine/internal.h tablayer/internal.h formats/checkint.h dos/dosimpl.h dos/host.h dos/testing)
    expect_no_file(${root}/include/orvtools/${h})
  endforeach()
  file(GLOB_RECURSE config ${root}/*/orvtoolsConfig.cmake)
  if(NOT config)
    message(FATAL_ERROR "no orvtoolsConfig.cmake under ${root}")
  endif()
endfunction()

# A sample data directory written by <root>/bin/mksample; the number of
# telephone directory entries it reports is left in <var>.
function(make_sample var root dir)
  run(out ${CMAKE_COMMAND} -E env DOS_TODAY=2027-03-10 ${root}/bin/mksample ${dir})
  if(NOT out MATCHES "DIRECTRY +([0-9]+) telephone directory entries")
    message(FATAL_ERROR "mksample's summary names no telephone directory:\n${out}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
