# The compiled Wireshark plugins' common ground: this release's development files, the module
# built against them, and the plugin folder it is installed into.
#
# A plugin is bound to the one Wireshark release (major and minor) whose development files it
# was built with, so it is built on the machine of that release, found with pkg-config (module
# `wireshark`), and installed into that release's global plugin folder, <plugindir>/epan, or
# for an install whose prefix lies in the home folder (a user's own, without root) into the
# personal one, ~/.local/lib/wireshark/plugins/<release>/epan, as the program's extcap folder
# is chosen (packaging/CMakeLists.txt). ORVANE_PLUGIN_DIR names another, for every plugin.
# Included by the project and by each plugin's build of its own.

# Decides whether the plugin WHAT is built, by its switch SWITCH, a cache entry (AUTO: where
# Wireshark's development files are found, the default; ON: they must be; OFF: never), and the
# build's kind; sets WANTED_VAR. Where it is, PkgConfig::WIRESHARK exists in the caller's folder and
# WIRESHARK_VERSION is set. A sanitizer build builds no plugin: a module built with the
# sanitizers needs their runtime loaded before anything else, which an ordinary tshark never
# does, so it would refuse to load it.
function(orvane_want_wireshark_plugin switch what wanted_var)
    set(${switch} AUTO CACHE STRING "Build the compiled Wireshark plugin ${what}: AUTO (where \
Wireshark's development files are found), ON (they must be), OFF")
    set_property(CACHE ${switch} PROPERTY STRINGS AUTO ON OFF)
    set(${wanted_var} FALSE PARENT_SCOPE)
    if(${switch} STREQUAL "OFF")
        message(STATUS "Wireshark plugin ${what}: not built (${switch}=OFF)")
        return()
    endif()
    if(ORVANE_SANITIZE)
        message(STATUS "Wireshark plugin ${what}: not built in a sanitizer build "
                       "(an unsanitized tshark cannot load a sanitized module)")
        return()
    endif()
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(WIRESHARK QUIET IMPORTED_TARGET wireshark)
    endif()
    if(NOT WIRESHARK_FOUND)
        if(${switch} STREQUAL "ON")
            message(FATAL_ERROR "${switch}=ON, but pkg-config finds no Wireshark development "
                                "files (Debian: libwireshark-dev, libglib2.0-dev, pkg-config)")
        endif()
        message(STATUS "Wireshark plugin ${what}: not built, no Wireshark development files "
                       "(pkg-config wireshark); the Lua dissector decodes alone")
        return()
    endif()
    message(STATUS "Wireshark plugin ${what}: built for Wireshark ${WIRESHARK_VERSION}")
    set(WIRESHARK_VERSION "${WIRESHARK_VERSION}" PARENT_SCOPE)
    set(${wanted_var} TRUE PARENT_SCOPE)
endfunction()

# The plugin folder of the Wireshark whose development files were found: sets DESTINATION_VAR
# (relative to the install prefix where it lies within it) and FULL_VAR (absolute), and says
# which it is. Every plugin lands in the same one.
function(orvane_wireshark_plugin_folder destination_var full_var)
    pkg_get_variable(plugindir wireshark plugindir)
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" release "${WIRESHARK_VERSION}")
    set(ORVANE_PLUGIN_DIR "" CACHE STRING
        "Plugin folder the compiled plugins are installed into (empty: the installed Wireshark's <plugindir>/epan)")
    set(global "${plugindir}/epan")
    set(personal "$ENV{HOME}/.local/lib/wireshark/plugins/${release}/epan")
    if(ORVANE_PLUGIN_DIR)
        set(folder "${ORVANE_PLUGIN_DIR}")
        set(reason "set by ORVANE_PLUGIN_DIR")
    elseif(COMMAND orvane_choose_extcap_folder AND plugindir)
        orvane_choose_extcap_folder("${CMAKE_INSTALL_PREFIX}" "$ENV{HOME}" "${global}"
            "${personal}" folder which)
        set(reason "Wireshark's ${which} plugin folder")
    elseif(plugindir)
        set(folder "${global}")
        set(reason "Wireshark's global plugin folder")
    else()
        set(folder "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins/${release}/epan")
        set(reason "pkg-config names no plugindir, so <libdir>/wireshark/plugins")
    endif()
    if(COMMAND orvane_destination_in_prefix)
        orvane_destination_in_prefix("${folder}" "${CMAKE_INSTALL_PREFIX}" destination)
    else()
        set(destination "${folder}")
    endif()
    cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
        NORMALIZE OUTPUT_VARIABLE full)
    message(STATUS "Plugin folder: ${full} (${reason})")
    set(${destination_var} "${destination}" PARENT_SCOPE)
    set(${full_var} "${full}" PARENT_SCOPE)
endfunction()

# The plugin TARGET from the SOURCES and the entry points every plugin has alike
# (wireshark_plugin.cpp, which the sources reach as "wireshark_plugin.h"), installed into the
# plugin folder as the component COMPONENT. MODULE: loaded by Wireshark with dlopen, never linked against; named as
# Wireshark's own plugins are, without "lib". Only the symbols marked WS_DLL_PUBLIC are
# exported. Wireshark's and GLib's headers are system includes (an imported target's are), so
# that the warnings are the plugin's own. Every symbol is resolved at link time, against this
# release's libraries, and none of those recorded as needed that the plugin does not use
# (pkg-config names several).
function(orvane_add_wireshark_plugin target component)
    add_library(${target} MODULE ${ARGN} "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wireshark_plugin.cpp")
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
    target_link_libraries(${target} PRIVATE PkgConfig::WIRESHARK)
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--as-needed)
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    orvane_wireshark_plugin_folder(destination full)
    # For the install test (tests/CMakeLists.txt).
    set_property(GLOBAL PROPERTY ORVANE_PLUGIN_DIR_FULL "${full}")
    install(TARGETS ${target}
        LIBRARY DESTINATION "${destination}"
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT ${component})
endfunction()
