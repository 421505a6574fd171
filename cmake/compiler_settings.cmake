# The language and warnings of every C++ target: C++20 without extensions, -Wall -Wextra
# (and -Werror with ORVANE_WERROR, as CI builds), RelWithDebInfo unless a build type is
# given. Included by the project and by the signals plugin's build of its own.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(ORVANE_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(ORVANE_WERROR)
    add_compile_options(-Werror)
endif()
