# cmake -DMANDOC=<mandoc> -DPAGE=<page> -DTREE=<manual tree> -P lint.cmake:
# passes when mandoc's lint has nothing at all to say about the page (no
# error, warning or style message), fails with its messages otherwise.
# -Wstyle keeps every message but the conventions of one BSD's base system,
# and makes the lint look up referenced pages (.Xr) in the system's manuals
# and in TREE (-m), where this project's own pages are before they are
# installed.
if(NOT MANDOC)
  message(FATAL_ERROR "mandoc not found: bash scripts/install-deps.sh installs it")
endif()
if(NOT EXISTS ${TREE}/mandoc.db)
  message(FATAL_ERROR "${TREE}/mandoc.db missing: build the target manpages (makewhatis, from mandoc, makes it)")
endif()
execute_process(COMMAND ${MANDOC} -Tlint -Wstyle -m ${TREE} ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "mandoc -Tlint ${PAGE} (status ${status}):\n${out}")
endif()
