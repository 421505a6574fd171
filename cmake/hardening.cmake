# Debian's hardening flags, as `dpkg-buildflags` gives them with hardening=+all, for a plain
# build and a package build alike: a strong stack protector, fortified C library calls, stack
# clash and control-flow protection, a position-independent executable, relocations made
# read-only and bound at start. The sanitizer and fuzz builds keep their own flags: their
# instrumentation takes the place of these checks, and -D_FORTIFY_SOURCE hides calls from
# AddressSanitizer's own checks.
#
# A flag that the compiler flags already choose is not added again: a Debian package build
# passes dpkg-buildflags' own (their _FORTIFY_SOURCE level may differ), and a user may ask
# for -fno-stack-protector. A flag this compiler does not take on this architecture
# (-fcf-protection is x86's) is left out.
option(ORVANE_HARDENING "Build with Debian's hardening flags (not with ORVANE_SANITIZE or ORVANE_FUZZ)"
    ON)
if(NOT ORVANE_HARDENING OR ORVANE_SANITIZE OR ORVANE_FUZZ)
    return()
endif()
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Each flag, and what in the given flags already decides it.
set(hardening_flags
    "-fstack-protector-strong|stack-protector"
    "-fstack-clash-protection|stack-clash-protection"
    "-fcf-protection|cf-protection")
foreach(entry IN LISTS hardening_flags)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 flag)
    list(GET entry 1 decided_by)
    if(CMAKE_CXX_FLAGS MATCHES "${decided_by}")
        continue()
    endif()
    string(MAKE_C_IDENTIFIER "ORVANE_HAS${flag}" known)
    check_cxx_compiler_flag("${flag}" ${known})
    if(${known})
        add_compile_options("${flag}")
    endif()
endforeach()
# The fortified calls need the optimiser (glibc warns, and -Werror fails, at -O0).
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)
add_link_options(-Wl,-z,relro -Wl,-z,now)
