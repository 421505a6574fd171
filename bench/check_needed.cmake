# Checks that the built program loads nothing at start but the bus library and the C
# library: every other shared library (libstdc++, libm, libgcc_s) would cost each of
# Wireshark's many discovery runs its loading and relocation.
# Arguments: -DPROGRAM=<path> -DREADELF=<readelf>
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(libc\\.so\\.6|libvorn\\.so\\.1)\\]")
        message(FATAL_ERROR "the program needs more than the bus and C libraries: ${entry}")
    endif()
endforeach()
message(STATUS "the program needs: ${needed}")
