#!/usr/bin/env bash
# `cmake --install` moved by DESTDIR and by --prefix: every file lands under the staging
# folder or the new prefix and nowhere else (the install manifest lists no other path), the
# program without the build tree's RUNPATH, the virtual bus only when its component is asked
# for, and then the moved program finds it in its private folder with no environment.
#
# Usage: install_test.sh BUILD_DIR PREFIX EXTCAP_DIR VIRTUALBUS_DIR MANDIR DATAROOTDIR
#                        PLUGIN_DIR LUA_PLUGIN_DIR VIRTUALBUS_BY_DEFAULT PLUGINS
# (the folders absolute, as configured; PLUGINS the files of the compiled plugins built,
# comma-separated, such as orvane_can_signals.so; PLUGIN_DIR and PLUGINS "-" where none is)
set -euo pipefail
build=$1 prefix=${2%/} extcap_dir=$3 virtualbus_dir=$4 mandir=$5 datarootdir=$6
plugin_dir=$7 lua_plugin_dir=$8 virtualbus_by_default=$9 plugins=${10}
plugin_files=()
if [ "$plugins" != - ]; then IFS=, read -r -a plugin_files <<<"$plugins"; fi

work=$(mktemp -d /tmp/orvane-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/support/expect.sh"
files_under() { # every file and link below a folder, as absolute paths
    find "$1" -type f -o -type l | sort
}
# The help address in the extcap line of a program's interface list.
help_address() { # program
    env -u LD_LIBRARY_PATH -u VORNSIM_CONFIG "$1" --extcap-interfaces |
        sed -n '1s/^extcap {version=[^}]*}{help=\([^}]*\)}.*$/\1/p'
}
# What an install wrote, by the manifest it leaves in the build folder.
manifest() { # component ("" for a plain install)
    sort "$build/install_manifest${1:+_$1}.txt"
}

program_files="$extcap_dir/orvane_can_extcap
$datarootdir/doc/orvane-can-extcap/README.md
$datarootdir/doc/orvane-can-extcap/user-guide.md
$datarootdir/doc/orvane-can-extcap/installing.md
$datarootdir/doc/orvane-can-extcap/user-guide.html
$datarootdir/doc/orvane-can-extcap/screenshots/toolbar-wireshark-4.0.png
$datarootdir/doc/orvane-can-extcap/screenshots/toolbar-wireshark-4.6.png
$datarootdir/doc/orvane-can-extcap/screenshots/error-dialog-wireshark-4.0.png
$datarootdir/doc/orvane-can-extcap/screenshots/error-dialog-wireshark-4.6.png
$datarootdir/doc/orvane-can-extcap/screenshots/passive-bus-wireshark-4.0.png
$datarootdir/doc/orvane-can-extcap/screenshots/rec-graph-wireshark-4.0.png
$mandir/man1/orvane_can_extcap.1.gz
$lua_plugin_dir/can_error_counters.lua
$prefix/bin/orvane-can-signals
$datarootdir/orvane-can-signals/virtualbus.dbc
$datarootdir/doc/orvane-can-signals/signals.md
$mandir/man1/orvane-can-signals.1.gz"
for module in __init__ buses command databases diagnostics fields j1939 layout loader lua \
    messages profiles scaling tables; do
    program_files+=$'\n'"$datarootdir/orvane-can-signals/orvane_can_signals/$module.py"
done
for plugin in "${plugin_files[@]}"; do
    program_files+=$'\n'"$plugin_dir/$plugin"
done
virtualbus_files="$virtualbus_dir/libvorn.so.1
$virtualbus_dir/libvorn.so.1.0.0
$datarootdir/doc/orvane-can-extcap-virtualbus/README.md
$datarootdir/orvane-can-extcap-virtualbus/scenarios/canfd-esi.cfg
$datarootdir/orvane-can-extcap-virtualbus/scenarios/canfd-esi.log
$datarootdir/orvane-can-extcap-virtualbus/scenarios/failing-node.cfg
$datarootdir/orvane-can-extcap-virtualbus/scenarios/noisy-receiver.cfg
$datarootdir/orvane-can-extcap-virtualbus/scenarios/overloaded-reader.cfg
$datarootdir/orvane-can-extcap-virtualbus/scenarios/passive-bus.cfg"
if [ "$virtualbus_by_default" = ON ]; then
    plain_files=$(printf '%s\n%s\n' "$program_files" "$virtualbus_files" | sort)
else
    plain_files=$(sort <<<"$program_files")
fi
all_files=$(printf '%s\n%s\n' "$program_files" "$virtualbus_files" | sort)

# Installs into a moved tree and checks it. ROOT is where the configured prefix now is (under
# DESTDIR: the staging folder plus the prefix; with --prefix: the new prefix), RECORDED the
# prefix as the manifest records it (DESTDIR is left out there).
check_moved_install() { # how, root, recorded, cmake --install options...
    local how=$1 root=$2 recorded=$3
    shift 3
    local moved_plain moved_all program library_dir
    moved() { sed "s|^$prefix/|$2/|" <<<"$1" | sort; }
    moved_plain=$(moved "$plain_files" "$root")
    moved_all=$(moved "$all_files" "$root")
    program=$root${extcap_dir#"$prefix"}/orvane_can_extcap
    library_dir=$root${virtualbus_dir#"$prefix"}

    # By an installer whose umask lets anyone write (umask 000), as the installs below.
    (umask 000 && exec "${CMAKE:-cmake}" --install "$build" "$@") >"$work/install.log" 2>&1 ||
        fail "$how: cmake --install: $(cat "$work/install.log")"
    expect_equal "$how: files of a plain install" "$(files_under "$work/tree")" "$moved_plain"
    expect_equal "$how: paths the plain install wrote" "$(manifest "")" \
        "$(moved "$plain_files" "$recorded")"

    # The moved command finds its moved modules, and writes no byte-code beside them.
    "$root/bin/orvane-can-signals" --help >"$work/signals.out" 2>&1 ||
        fail "$how: orvane-can-signals --help: $(cat "$work/signals.out")"
    expect_equal "$how: first line of orvane-can-signals --help" "$(head -n 1 "$work/signals.out")" \
        "usage: orvane-can-signals [-h] (--profile NAME | --profile-folder DIR)"
    expect_equal "$how: files after running orvane-can-signals" "$(files_under "$work/tree")" \
        "$moved_plain"

    # Wireshark loads the plugins as whichever user runs it.
    expect_equal "$how: mode of the error counters' dissector" \
        "$(stat -c %a "$root${lua_plugin_dir#"$prefix"}/can_error_counters.lua")" 644
    local plugin
    for plugin in "${plugin_files[@]}"; do
        expect_equal "$how: mode of the plugin $plugin" \
            "$(stat -c %a "$root${plugin_dir#"$prefix"}/$plugin")" 644
    done

    local runpath
    runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    expect_equal "$how: RUNPATH of the installed program" "$runpath" \
        "\$ORIGIN/$(realpath -m --relative-to="$extcap_dir" "$virtualbus_dir")"
    readelf -d "$program" | grep -q '(RPATH)' && fail "$how: the installed program carries an RPATH"

    # Without the virtual bus the loader finds no libvorn.so.1, unless the machine has one.
    if [ "$virtualbus_by_default" != ON ] && ! ldconfig -p | grep -q 'libvorn\.so\.1 '; then
        local status=0
        env -u LD_LIBRARY_PATH "$program" --extcap-interfaces >/dev/null 2>&1 || status=$?
        expect_equal "$how: status of the program without a bus library" "$status" 127
    fi

    (umask 000 && exec "${CMAKE:-cmake}" --install "$build" "$@" --component virtualbus) \
        >"$work/install.log" 2>&1 ||
        fail "$how: cmake --install --component virtualbus: $(cat "$work/install.log")"
    # No folder the installs made, nor any file, lets another user put a library or an extcap
    # program of their own where the program or Wireshark loads it.
    expect_equal "$how: what other users may write to" \
        "$(find "$work/tree" ! -type l -perm -o+w | sort)" ""
    expect_equal "$how: files after installing the virtual bus" "$(files_under "$work/tree")" \
        "$moved_all"
    expect_equal "$how: paths the virtual bus's install wrote" "$(manifest virtualbus)" \
        "$(moved "$virtualbus_files" "$recorded")"
    expect_equal "$how: mode of the library" "$(stat -c %a "$library_dir/libvorn.so.1.0.0")" 644

    local library listing
    library=$(env -u LD_LIBRARY_PATH ldd "$program" |
        sed -n 's/^[[:space:]]*libvorn\.so\.1 => \(.*\) (0x.*$/\1/p')
    expect_equal "$how: libvorn.so.1 the moved program loads" "$(realpath -ms "$library")" \
        "$library_dir/libvorn.so.1"
    # The channels come from the library the moved program loads; the toolbar's lines
    # after them are the program's own.
    listing=$(env -u LD_LIBRARY_PATH -u VORNSIM_CONFIG "$program" --extcap-interfaces |
        tail -n +2 | grep -v '^control ')
    expect_equal "$how: interfaces of the moved program" "$listing" \
        "interface {value=0}{display=Virtual CAN FD channel 0 - interface 0 - serial 1001 - channel 0}
interface {value=1}{display=Virtual CAN channel 1 - interface 1 - serial 1001 - channel 1}
PROGRAM EXIT "

    # Wireshark's Help buttons open the moved user's guide, which the moved program finds
    # from its own folder; without it, the web page.
    local guide=$root${datarootdir#"$prefix"}/doc/orvane-can-extcap/user-guide.html
    expect_equal "$how: help address of the moved program" "$(help_address "$program")" \
        "$(realpath "$guide")"
    rm "$guide"
    expect_equal "$how: help address without the user's guide" "$(help_address "$program")" \
        "https://www.orvane.com/"
    rm -rf "$work/tree"
}

DESTDIR=$work/tree check_moved_install "DESTDIR" "$work/tree$prefix" "$prefix"

# --prefix moves the folders that lie within the configured prefix; a build configured with
# a folder outside it installs that one by its absolute path, which this test must not
# write to.
outside=()
for dir in "$extcap_dir" "$virtualbus_dir" "$mandir" "$datarootdir" "$plugin_dir" "$lua_plugin_dir"; do
    case "$dir/" in
    "$prefix"/* | -/) ;;
    *) outside+=("$dir") ;;
    esac
done
if [ ${#outside[@]} -eq 0 ]; then
    check_moved_install "--prefix" "$work/tree/elsewhere" "$work/tree/elsewhere" \
        --prefix "$work/tree/elsewhere"
else
    echo "--prefix not tried: ${outside[*]} lies outside the prefix $prefix"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install layout as expected, moved by DESTDIR and --prefix"
