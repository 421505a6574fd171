# Where Wireshark loads Lua plugins from, read from `tshark -G folders`.
#
# Wireshark loads every Lua file of its global Lua plugin folder, for every user and every
# profile, and of each user's personal one: Debian's 4.0, 4.4 and 4.6 print "Global Lua
# Plugins:" /usr/lib/<multiarch>/wireshark/plugins and "Personal Lua Plugins:"
# ~/.local/lib/wireshark/plugins. The functions are plain so that a script
# (tests/extcap_folder_test.cmake) can run them on any text.

# Reads the two folders from the text of `tshark -G folders`; a folder the text does not
# name comes back empty.
function(orvane_read_lua_plugin_folders text global_var personal_var)
    set(global "")
    set(personal "")
    if(text MATCHES "(^|\n)Global Lua Plugins:[ \t]*([^\n]*)")
        string(STRIP "${CMAKE_MATCH_2}" global)
    endif()
    if(text MATCHES "(^|\n)Personal Lua Plugins:[ \t]*([^\n]*)")
        string(STRIP "${CMAKE_MATCH_2}" personal)
    endif()
    set(${global_var} "${global}" PARENT_SCOPE)
    set(${personal_var} "${personal}" PARENT_SCOPE)
endfunction()

# Asks the installed Wireshark for its Lua plugin folders: `tshark -G folders` (TSHARK, where
# found), else the parent of pkg-config's plugindir (the folder of one release's compiled
# plugins, beside which the Lua plugins lie). Sets GLOBAL_VAR and PERSONAL_VAR (empty when
# unknown) and SOURCE_VAR to where they came from (empty when no Wireshark was found).
function(orvane_ask_wireshark_lua_plugin_folders tshark global_var personal_var source_var)
    set(folders "")
    if(tshark)
        # WIRESHARK_PLUGIN_DIR would move the global folder for this one user. A tshark that
        # fails prints no folders.
        execute_process(COMMAND env -u WIRESHARK_PLUGIN_DIR "${tshark}" -G folders
            OUTPUT_VARIABLE folders ERROR_QUIET TIMEOUT 60)
    endif()
    orvane_read_lua_plugin_folders("${folders}" global personal)
    set(source "`${tshark} -G folders`")
    if(NOT global AND NOT personal)
        set(source "")
        find_package(PkgConfig QUIET)
        if(PKG_CONFIG_FOUND)
            pkg_get_variable(plugindir wireshark plugindir)
        endif()
        if(plugindir)
            cmake_path(GET plugindir PARENT_PATH global)
            set(source "the parent of `pkg-config --variable=plugindir wireshark`")
        endif()
    endif()
    set(${global_var} "${global}" PARENT_SCOPE)
    set(${personal_var} "${personal}" PARENT_SCOPE)
    set(${source_var} "${source}" PARENT_SCOPE)
endfunction()
