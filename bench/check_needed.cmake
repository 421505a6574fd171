# Checks that the built program loads nothing at start but the bus library and the C
# library: every other shared library (libstdc++, libm, libgcc_s) would cost each of
# Wireshark's many discovery runs its loading and relocation.
# Arguments: -DPROGRAM=<path> -DREADELF=<readelf> [-DSANITIZED=ON]
#
# A sanitizer build also needs the sanitizers' runtimes, and the C++ and GCC runtimes that
# its instrumentation calls: those, and only those, are let through there.
set(allowed "libc\\.so\\.6|libvorn\\.so\\.1")
if(SANITIZED)
    string(APPEND allowed "|libasan\\.so\\.[0-9]+|libubsan\\.so\\.[0-9]+|libstdc\\+\\+\\.so\\.6"
           "|libgcc_s\\.so\\.1")
endif()
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(${allowed})\\]")
        message(FATAL_ERROR "the program needs more than the bus and C libraries: ${entry}")
    endif()
endforeach()
message(STATUS "the program needs: ${needed}")
