# Where Wireshark looks for extcap programs, and how a folder is named relative to the
# install prefix.
#
# Wireshark reads its extcap programs from a global folder and, for each user, from a
# personal one; both moved between versions (Debian: 4.0 global
# /usr/lib/<multiarch>/wireshark/extcap and personal ~/.config/wireshark/extcap; 4.4 the
# same global folder and ~/.local/lib/wireshark/extcap; 4.6 /usr/libexec/wireshark/extcap
# and ~/.local/lib/wireshark/extcap). The installed Wireshark is the only one that knows:
# `tshark -G folders` prints them. These functions are plain so that a script
# (tests/extcap_folder_test.cmake) can run them on any text.

# True when PATH is BASE or lies below it, comparing whole components: /usr/lib lies
# below /usr, /usr2 does not. Both are absolute.
function(orvane_path_is_within path base result_var)
    cmake_path(NORMAL_PATH path)
    cmake_path(NORMAL_PATH base)
    string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
    string(REGEX REPLACE "(.)/+$" "\\1" base "${base}")
    if(path STREQUAL base OR base STREQUAL "/")
        set(${result_var} TRUE PARENT_SCOPE)
        return()
    endif()
    string(LENGTH "${base}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${base}/")
        set(${result_var} TRUE PARENT_SCOPE)
    else()
        set(${result_var} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Reads Wireshark's extcap folders from the text of `tshark -G folders`. 4.4 and later print
# "Global Extcap path:" and "Personal Extcap path:"; 4.0 prints only "Extcap path:", and
# reads its personal extcap programs from the "extcap" folder of its personal
# configuration. A folder the text does not name comes back empty.
function(orvane_read_extcap_folders text global_var personal_var)
    set(global "")
    set(personal "")
    if(text MATCHES "(^|\n)Global Extcap path:[ \t]*([^\n]*)")
        set(global "${CMAKE_MATCH_2}")
        if(text MATCHES "(^|\n)Personal Extcap path:[ \t]*([^\n]*)")
            set(personal "${CMAKE_MATCH_2}")
        endif()
    elseif(text MATCHES "(^|\n)Extcap path:[ \t]*([^\n]*)")
        set(global "${CMAKE_MATCH_2}")
        if(text MATCHES "(^|\n)Personal configuration:[ \t]*([^\n]*)")
            string(STRIP "${CMAKE_MATCH_2}" configuration)
            if(configuration)
                set(personal "${configuration}/extcap")
            endif()
        endif()
    endif()
    string(STRIP "${global}" global)
    string(STRIP "${personal}" personal)
    set(${global_var} "${global}" PARENT_SCOPE)
    set(${personal_var} "${personal}" PARENT_SCOPE)
endfunction()

# Chooses between Wireshark's folders for an install into PREFIX: the personal folder when
# the prefix lies in the home folder HOME (an install without root, e.g. ~/.local), the
# global one otherwise, or the one that is known when Wireshark named only one. Sets
# FOLDER_VAR to the folder (empty when neither is known) and WHICH_VAR to "personal" or
# "global".
function(orvane_choose_extcap_folder prefix home global personal folder_var which_var)
    set(in_home FALSE)
    if(home AND NOT home STREQUAL "/")
        orvane_path_is_within("${prefix}" "${home}" in_home)
    endif()
    if(personal AND (in_home OR NOT global))
        set(${folder_var} "${personal}" PARENT_SCOPE)
        set(${which_var} personal PARENT_SCOPE)
    else()
        set(${folder_var} "${global}" PARENT_SCOPE)
        set(${which_var} global PARENT_SCOPE)
    endif()
endfunction()

# The install destination of FOLDER: relative to PREFIX where it lies within the prefix,
# so that `cmake --install --prefix` and DESTDIR move it; FOLDER itself otherwise. A
# relative FOLDER is already relative to the prefix.
function(orvane_destination_in_prefix folder prefix destination_var)
    if(NOT IS_ABSOLUTE "${folder}")
        set(${destination_var} "${folder}" PARENT_SCOPE)
        return()
    endif()
    orvane_path_is_within("${folder}" "${prefix}" within)
    if(within)
        file(RELATIVE_PATH relative "${prefix}" "${folder}")
        if(relative STREQUAL "")
            set(relative ".")
        endif()
        set(${destination_var} "${relative}" PARENT_SCOPE)
    else()
        cmake_path(NORMAL_PATH folder)
        set(${destination_var} "${folder}" PARENT_SCOPE)
    endif()
endfunction()

# Asks the installed Wireshark for its extcap folders: `tshark -G folders` first, then
# Wireshark's CMake package, then its pkg-config file, then the folder that holds
# Wireshark's own extcap programs. Sets GLOBAL_VAR and PERSONAL_VAR (empty when unknown)
# and SOURCE_VAR to where they came from (empty when no Wireshark was found).
function(orvane_ask_wireshark_extcap_folders candidates global_var personal_var source_var)
    set(global "")
    set(personal "")
    set(source "")
    find_program(ORVANE_TSHARK tshark DOC "tshark, asked for Wireshark's extcap folders")
    if(ORVANE_TSHARK)
        # WIRESHARK_EXTCAP_DIR would replace the global folder in tshark's answer for this
        # one user; the install is for every run of Wireshark, so it is left out.
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env --unset=WIRESHARK_EXTCAP_DIR
                    "${ORVANE_TSHARK}" -G folders
            OUTPUT_VARIABLE folders ERROR_QUIET TIMEOUT 60 RESULT_VARIABLE status)
        if(status EQUAL 0)
            orvane_read_extcap_folders("${folders}" global personal)
            if(global OR personal)
                set(source "`${ORVANE_TSHARK} -G folders`")
            endif()
        endif()
    endif()
    if(NOT source)
        find_package(Wireshark CONFIG QUIET)
        if(Wireshark_FOUND AND Wireshark_EXTCAP_INSTALL_DIR)
            set(global "${Wireshark_EXTCAP_INSTALL_DIR}")
            set(source "Wireshark's CMake package (${Wireshark_CONFIG})")
        endif()
    endif()
    if(NOT source)
        find_package(PkgConfig QUIET)
        if(PKG_CONFIG_FOUND)
            pkg_get_variable(extcapdir wireshark extcapdir)
            if(extcapdir)
                set(global "${extcapdir}")
                set(source "`pkg-config --variable=extcapdir wireshark`")
            endif()
        endif()
    endif()
    if(NOT source)
        # Without tshark (Wireshark's GUI alone), Wireshark's own extcap programs (sshdump,
        # udpdump, ...) still show where it reads them.
        foreach(candidate IN LISTS candidates)
            file(GLOB own_programs "${candidate}/*dump")
            if(own_programs)
                set(global "${candidate}")
                set(source "the folder of Wireshark's own extcap programs")
                break()
            endif()
        endforeach()
    endif()
    set(${global_var} "${global}" PARENT_SCOPE)
    set(${personal_var} "${personal}" PARENT_SCOPE)
    set(${source_var} "${source}" PARENT_SCOPE)
endfunction()
