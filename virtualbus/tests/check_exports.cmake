# Checks the built virtual bus: its dynamic symbols are exactly the nineteen functions of the
# bus interface, its SONAME is libvorn.so.1, and it needs only the C library.
# Arguments: -DLIBRARY=<path> -DNM=<nm> -DREADELF=<readelf> [-DSANITIZED=ON]
# A sanitizer build may also need the sanitizers' runtimes, and nothing else.
set(allowed "libc\\.so\\.6")
if(SANITIZED)
    string(APPEND allowed "|libasan\\.so\\.[0-9]+|libubsan\\.so\\.[0-9]+")
endif()
set(expected
    vornBusOn vornClose vornFlushReceiveQueue vornFlushTransmitQueue vornGetChannelData
    vornGetErrorText vornGetNumberOfChannels vornInitializeLibrary vornIoCtl vornOpenChannel
    vornReadWait vornSetBusOutputControl vornSetBusParams vornSetBusParamsFd
    vornSetBusParamsFdTq vornTranslateBaud vornRequestChipStatus vornReadStatus
    vornReadErrorCounters)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
set(defined "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND defined "${name}")
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${defined}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]*\\]" needed "${dynamic}")
string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]*)\\]" soname_line "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL "libvorn.so.1")
    message(FATAL_ERROR "SONAME is '${CMAKE_MATCH_1}', not libvorn.so.1")
endif()
foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(${allowed})\\]")
        message(FATAL_ERROR "the library needs more than the C library: ${entry}")
    endif()
endforeach()
message(STATUS "19 functions exported, SONAME libvorn.so.1, needs: ${needed}")
