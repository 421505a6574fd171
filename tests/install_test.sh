#!/usr/bin/env bash
# `cmake --install` into a staging folder (DESTDIR): the program lands in Wireshark's extcap
# folder without the build tree's RUNPATH, the virtual bus only when its component is asked
# for, and then the staged program finds it in its private folder with no environment.
#
# Usage: install_test.sh BUILD_DIR EXTCAP_DIR VIRTUALBUS_DIR MANDIR DATAROOTDIR VIRTUALBUS_BY_DEFAULT
set -euo pipefail
build=$1 extcap_dir=$2 virtualbus_dir=$3 mandir=$4 datarootdir=$5 virtualbus_by_default=$6

stage=$(mktemp -d /tmp/orvane-install-XXXXXX)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_equal() { # what, actual, expected
    if [ "$2" != "$3" ]; then
        fail "$1:"$'\n'"$2"$'\n'"expected:"$'\n'"$3"
    fi
}
installed_files() {
    (cd "$stage" && find . -type f -o -type l | sed 's/^\.//' | sort)
}

program_files="$extcap_dir/orvane_can_extcap
$datarootdir/doc/orvane-can-extcap/README.md
$mandir/man1/orvane_can_extcap.1.gz"
virtualbus_files="$virtualbus_dir/libvorn.so.1
$virtualbus_dir/libvorn.so.1.0.0
$datarootdir/doc/orvane-can-extcap-virtualbus/README.md"

DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" >/dev/null
if [ "$virtualbus_by_default" = ON ]; then
    expected=$(printf '%s\n%s\n' "$program_files" "$virtualbus_files" | sort)
else
    expected=$(sort <<<"$program_files")
fi
expect_equal "files of a plain install" "$(installed_files)" "$expected"

program=$stage$extcap_dir/orvane_can_extcap
runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
expect_equal "RUNPATH of the installed program" "$runpath" \
    "\$ORIGIN/$(realpath -m --relative-to="$extcap_dir" "$virtualbus_dir")"
readelf -d "$program" | grep -q '(RPATH)' && fail "the installed program carries an RPATH"

# Without the virtual bus the loader finds no libvorn.so.1, unless the machine has one.
if [ "$virtualbus_by_default" != ON ] && ! ldconfig -p | grep -q 'libvorn\.so\.1 '; then
    status=0
    env -u LD_LIBRARY_PATH "$program" --extcap-interfaces >/dev/null 2>&1 || status=$?
    expect_equal "status of the program without a bus library" "$status" 127
fi

DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" --component virtualbus >/dev/null
expected=$(printf '%s\n%s\n' "$program_files" "$virtualbus_files" | sort)
expect_equal "files after installing the virtual bus" "$(installed_files)" "$expected"
expect_equal "mode of the library" "$(stat -c %a "$stage$virtualbus_dir/libvorn.so.1.0.0")" 644

library=$(env -u LD_LIBRARY_PATH ldd "$program" | sed -n 's/^[[:space:]]*libvorn\.so\.1 => \(.*\) (0x.*$/\1/p')
expect_equal "libvorn.so.1 the staged program loads" "$(realpath -ms "$library")" \
    "$stage$virtualbus_dir/libvorn.so.1"
listing=$(env -u LD_LIBRARY_PATH -u VORNSIM_CONFIG "$program" --extcap-interfaces | tail -n +2)
expect_equal "interfaces of the staged program" "$listing" \
    "interface {value=0}{display=Virtual CAN FD channel 0 - interface 0 - serial 1001 - channel 0}
interface {value=1}{display=Virtual CAN channel 1 - interface 1 - serial 1001 - channel 1}
PROGRAM EXIT "

[ "$failures" -eq 0 ] || exit 1
echo "install layout as expected"
