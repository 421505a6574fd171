# The install's choice of extcap folder and of Lua plugin folder, on the texts that
# `tshark -G folders` prints in Wireshark 4.0, 4.4 and 4.6 (as Debian's tshark prints them
# for a user whose home is /home/ana), for installs into the system and into a home folder.
#
# Usage: cmake -DMODULE=.../cmake/wireshark_extcap.cmake
#              -DLUA_MODULE=.../error_counters/lua_plugin_folder.cmake -P extcap_folder_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${MODULE}")
include("${LUA_MODULE}")

set(failures 0)
function(expect what actual expected)
    if(NOT actual STREQUAL expected)
        message("FAIL: ${what}:\n  ${actual}\nexpected:\n  ${expected}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

string(CONCAT folders_4.0
    "Temp:                \t/tmp\n"
    "Personal configuration:\t/home/ana/.config/wireshark\n"
    "Global configuration:\t/usr/share/wireshark\n"
    "System:              \t/etc\n"
    "Program:             \t/usr/bin\n"
    "Personal Plugins:    \t/home/ana/.local/lib/wireshark/plugins/4.0\n"
    "Global Plugins:      \t/usr/lib/x86_64-linux-gnu/wireshark/plugins/4.0\n"
    "Personal Lua Plugins:\t/home/ana/.local/lib/wireshark/plugins\n"
    "Global Lua Plugins:  \t/usr/lib/x86_64-linux-gnu/wireshark/plugins\n"
    "Extcap path:         \t/usr/lib/x86_64-linux-gnu/wireshark/extcap\n"
    "MaxMind database path:\t/usr/share/GeoIP\n")
string(CONCAT folders_4.4
    "Temp:                \t/tmp\n"
    "Personal configuration:\t/home/ana/.config/wireshark\n"
    "Global configuration:\t/usr/share/wireshark\n"
    "System:              \t/etc\n"
    "Program:             \t/usr/bin\n"
    "Personal Plugins:    \t/home/ana/.local/lib/wireshark/plugins/4.4\n"
    "Global Plugins:      \t/usr/lib/x86_64-linux-gnu/wireshark/plugins/4.4\n"
    "Personal Lua Plugins:\t/home/ana/.local/lib/wireshark/plugins\n"
    "Global Lua Plugins:  \t/usr/lib/x86_64-linux-gnu/wireshark/plugins\n"
    "Personal Extcap path:\t/home/ana/.local/lib/wireshark/extcap\n"
    "Global Extcap path:  \t/usr/lib/x86_64-linux-gnu/wireshark/extcap\n"
    "MaxMind database path:\t/usr/share/GeoIP\n")
string(CONCAT folders_4.6
    "Temp:                \t/tmp\n"
    "Personal configuration:\t/home/ana/.config/wireshark\n"
    "Global configuration:\t/usr/share/wireshark\n"
    "System:              \t/etc\n"
    "Program:             \t/usr/bin\n"
    "Personal Plugins:    \t/home/ana/.local/lib/wireshark/plugins/4.6\n"
    "Global Plugins:      \t/usr/lib/x86_64-linux-gnu/wireshark/plugins/4.6\n"
    "Personal Lua Plugins:\t/home/ana/.local/lib/wireshark/plugins\n"
    "Global Lua Plugins:  \t/usr/lib/x86_64-linux-gnu/wireshark/plugins\n"
    "Personal Extcap path:\t/home/ana/.local/lib/wireshark/extcap\n"
    "Global Extcap path:  \t/usr/libexec/wireshark/extcap\n"
    "MaxMind database path:\t/usr/share/GeoIP\n")
set(folders_none "Temp:                \t/tmp\nProgram:             \t/usr/bin\n")

# Each version's folders as read from its text: "global|personal".
foreach(case
        "4.0|/usr/lib/x86_64-linux-gnu/wireshark/extcap|/home/ana/.config/wireshark/extcap"
        "4.4|/usr/lib/x86_64-linux-gnu/wireshark/extcap|/home/ana/.local/lib/wireshark/extcap"
        "4.6|/usr/libexec/wireshark/extcap|/home/ana/.local/lib/wireshark/extcap"
        "none||")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 version)
    list(GET fields 1 expected_global)
    list(GET fields 2 expected_personal)
    orvane_read_extcap_folders("${folders_${version}}" global personal)
    expect("global extcap folder of ${version}" "${global}" "${expected_global}")
    expect("personal extcap folder of ${version}" "${personal}" "${expected_personal}")
endforeach()

# The install destination for a prefix and a home folder: relative to the prefix where the
# chosen folder lies within it, absolute otherwise. "version|prefix|home|destination".
foreach(case
        # Into the system, as root: the global folder, within /usr.
        "4.0|/usr|/root|lib/x86_64-linux-gnu/wireshark/extcap"
        "4.4|/usr|/root|lib/x86_64-linux-gnu/wireshark/extcap"
        "4.6|/usr|/root|libexec/wireshark/extcap"
        "4.6|/usr/|/root|libexec/wireshark/extcap"
        "4.6|/|/root|usr/libexec/wireshark/extcap"
        # A prefix that holds neither folder: the global one, by its absolute path.
        "4.6|/usr/local|/root|/usr/libexec/wireshark/extcap"
        "4.6|/us|/root|/usr/libexec/wireshark/extcap"
        "4.6|/usr/libexec/wireshark/extcap/x|/root|/usr/libexec/wireshark/extcap"
        # A user's own install into the home folder: the personal folder.
        "4.4|/home/ana/.local|/home/ana|lib/wireshark/extcap"
        "4.6|/home/ana/.local|/home/ana/|lib/wireshark/extcap"
        "4.6|/home/ana|/home/ana|.local/lib/wireshark/extcap"
        "4.0|/home/ana/.local|/home/ana|/home/ana/.config/wireshark/extcap"
        "4.0|/home/ana/.config/wireshark|/home/ana|extcap"
        # A home that is no home (unset, /, or only a neighbour's name) is no user install.
        "4.6|/home/ana/.local||/usr/libexec/wireshark/extcap"
        "4.6|/usr|/|libexec/wireshark/extcap"
        "4.6|/home/anabel/.local|/home/ana|/usr/libexec/wireshark/extcap")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 version)
    list(GET fields 1 prefix)
    list(GET fields 2 home)
    list(GET fields 3 expected)
    orvane_read_extcap_folders("${folders_${version}}" global personal)
    orvane_choose_extcap_folder("${prefix}" "${home}" "${global}" "${personal}" folder which)
    orvane_destination_in_prefix("${folder}" "${prefix}" destination)
    expect("destination with ${version}, prefix '${prefix}', home '${home}'" "${destination}"
        "${expected}")
endforeach()

# The Lua plugin folders, the same in each version, and where the error counters'
# dissector goes: "version|prefix|home|destination".
foreach(case
        "4.0|/usr|/root|lib/x86_64-linux-gnu/wireshark/plugins"
        "4.4|/usr|/root|lib/x86_64-linux-gnu/wireshark/plugins"
        "4.6|/usr|/root|lib/x86_64-linux-gnu/wireshark/plugins"
        "4.6|/usr/local|/root|/usr/lib/x86_64-linux-gnu/wireshark/plugins"
        "4.0|/home/ana/.local|/home/ana|lib/wireshark/plugins"
        "4.6|/home/ana/.local|/home/ana|lib/wireshark/plugins"
        "none|/usr|/root|")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 version)
    list(GET fields 1 prefix)
    list(GET fields 2 home)
    list(GET fields 3 expected)
    orvane_read_lua_plugin_folders("${folders_${version}}" global personal)
    orvane_choose_extcap_folder("${prefix}" "${home}" "${global}" "${personal}" folder which)
    set(destination "")
    if(folder)
        orvane_destination_in_prefix("${folder}" "${prefix}" destination)
    endif()
    expect("Lua plugin destination with ${version}, prefix '${prefix}', home '${home}'"
        "${destination}" "${expected}")
endforeach()

# Wireshark named only one of its folders: that one, whatever the prefix.
orvane_choose_extcap_folder(/usr /root "" /home/ana/.local/lib/wireshark/extcap folder which)
expect("only a personal folder known" "${folder}|${which}"
    "/home/ana/.local/lib/wireshark/extcap|personal")
orvane_choose_extcap_folder(/home/ana/.local /home/ana /usr/libexec/wireshark/extcap "" folder
    which)
expect("only a global folder known" "${folder}|${which}" "/usr/libexec/wireshark/extcap|global")
# A folder given relative to the prefix stays as it is.
orvane_destination_in_prefix(lib/wireshark/extcap /usr destination)
expect("relative folder" "${destination}" lib/wireshark/extcap)

# Asking the machine: a tshark that answers (its answer for this machine's Wireshark, not
# for one user's WIRESHARK_EXTCAP_DIR), then, without an answer, the folder that holds
# Wireshark's own extcap programs, else nothing.
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/extcap_folder_test")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/empty" "${scratch}/own")
file(TOUCH "${scratch}/own/udpdump")
string(REPLACE "\n" "\\n" answer "${folders_4.6}")
file(CONFIGURE OUTPUT "${scratch}/tshark" @ONLY CONTENT [[#!/bin/sh
if [ -n "$WIRESHARK_EXTCAP_DIR" ]; then
    printf 'Global Extcap path:\t%s\n' "$WIRESHARK_EXTCAP_DIR"
else
    printf '@answer@'
fi
]])
file(CHMOD "${scratch}/tshark" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${scratch}/broken" "#!/bin/sh\nexit 1\n")
file(CHMOD "${scratch}/broken" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{WIRESHARK_EXTCAP_DIR} /home/ana/my-extcaps)
set(candidates "${scratch}/empty;${scratch}/own")
foreach(case
        "tshark|/usr/libexec/wireshark/extcap|/home/ana/.local/lib/wireshark/extcap|tshark"
        "broken|${scratch}/own||own extcap programs")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 program)
    list(GET fields 1 expected_global)
    list(GET fields 2 expected_personal)
    list(GET fields 3 expected_source)
    set(ORVANE_TSHARK "${scratch}/${program}")
    orvane_ask_wireshark_extcap_folders("${candidates}" global personal source)
    expect("global folder from ${program}" "${global}" "${expected_global}")
    expect("personal folder from ${program}" "${personal}" "${expected_personal}")
    if(NOT source MATCHES "${expected_source}")
        expect("source of the folders from ${program}" "${source}" "... ${expected_source} ...")
    endif()
endforeach()
set(ORVANE_TSHARK "${scratch}/broken")
orvane_ask_wireshark_extcap_folders("${scratch}/empty" global personal source)
expect("no Wireshark found" "${global}|${personal}|${source}" "||")
file(REMOVE_RECURSE "${scratch}")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} failures")
endif()
message("extcap folder choice as expected")
