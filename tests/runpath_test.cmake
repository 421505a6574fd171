# The build tree's program finds libvorn.so.1 through one RUNPATH entry, the virtual bus's
# build folder, and nothing else: an empty entry would make the loader look in the current
# folder, where any libvorn.so.1 lying there would be loaded.
# Arguments: -DPROGRAM=<path> -DREADELF=<readelf> -DEXPECTED=<the one folder>
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[([^]\n]*)\\]")
    message(FATAL_ERROR "the program has no RUNPATH:\n${dynamic}")
endif()
set(runpath "${CMAKE_MATCH_1}")
if(NOT runpath STREQUAL EXPECTED)
    message(FATAL_ERROR "RUNPATH is '${runpath}', not '${EXPECTED}' alone")
endif()
message(STATUS "RUNPATH: ${runpath}")
