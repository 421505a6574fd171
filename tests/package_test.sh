#!/usr/bin/env bash
# The Debian packages as a user meets them: cpack builds both, dpkg installs them
# system-wide, and an ordinary user (nobody) with no environment variable but PATH sees
# the virtual channels in `tshark -D` and captures from one. Removing the virtual bus
# leaves the program to the loader's own search; purging both leaves nothing behind.
# Whatever happens, the packages are purged again at the end. Runs only as root.
#
# Usage: package_test.sh BUILD_DIR EXTCAP_DIR VIRTUALBUS_DIR MANDIR DATAROOTDIR
set -euo pipefail
build=$1 extcap_dir=$2 virtualbus_dir=$3 mandir=$4 datarootdir=$5
packages=(orvane-can-extcap-virtualbus orvane-can-extcap) # in the order of removal

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: this test installs Debian packages system-wide, so it runs only as root"
    exit 77
fi
command -v tshark >/dev/null || {
    echo "FAIL: tshark is missing: scripts/install-deps installs it" >&2
    exit 1
}
wireshark_extcap=$(tshark -G folders 2>/dev/null | sed -nE 's/^(Global )?Extcap path:[[:space:]]*//p')
if [ "$extcap_dir" != "$wireshark_extcap" ]; then
    echo "FAIL: this build installs into $extcap_dir, but Wireshark reads $wireshark_extcap;" \
        "configure the build with -DCMAKE_INSTALL_PREFIX=/usr (the default of a fresh build" \
        "folder) and without ORVANE_EXTCAP_DIR" >&2
    exit 1
fi
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
        echo "FAIL: $package is already on this machine ($status); the test installs and" \
            "removes it itself, so remove it first: dpkg --purge $package" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/orvane-packages-XXXXXX)
chmod 755 "$work"
installed=0
cleanup() {
    if [ "$installed" -eq 1 ]; then
        timeout 300 dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
            echo "FAIL: could not purge the packages: $(cat "$work/purge.log")" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$(dirname "$0")/support/expect.sh"
files_of() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's/^\.//' | sort
}

timeout 300 "${CPACK:-cpack}" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    {
        echo "FAIL: cpack: $(cat "$work/cpack.log")" >&2
        exit 1
    }
program_deb=$(ls "$work"/packages/orvane-can-extcap_*_amd64.deb)
virtualbus_deb=$(ls "$work"/packages/orvane-can-extcap-virtualbus_*_amd64.deb)

expect_equal "control fields of the program's package" \
    "$(dpkg-deb -f "$program_deb" Package Architecture Recommends)" \
    "Package: orvane-can-extcap
Architecture: amd64
Recommends: wireshark"
expect_equal "files of the program's package" "$(files_of "$program_deb")" \
    "$(sort <<<"$extcap_dir/orvane_can_extcap
$datarootdir/doc/orvane-can-extcap/README.md
$mandir/man1/orvane_can_extcap.1.gz")"
expect_equal "package name of the virtual bus" "$(dpkg-deb -f "$virtualbus_deb" Package)" \
    orvane-can-extcap-virtualbus
expect_equal "files of the virtual bus's package" "$(files_of "$virtualbus_deb")" \
    "$(sort <<<"$virtualbus_dir/libvorn.so.1
$virtualbus_dir/libvorn.so.1.0.0
$datarootdir/doc/orvane-can-extcap-virtualbus/README.md")"

installed=1
timeout 300 dpkg -i "$program_deb" "$virtualbus_deb" >"$work/install.log" 2>&1 || {
    echo "FAIL: dpkg -i: $(cat "$work/install.log")" >&2
    exit 1
}
program=$extcap_dir/orvane_can_extcap
loaded() { # the libvorn.so.1 that the installed program loads, or "not found"
    env -u LD_LIBRARY_PATH ldd "$program" |
        sed -n 's/^[[:space:]]*libvorn\.so\.1 => \(.*\)/\1/p' | sed 's/ (0x[0-9a-f]*)$//'
}
expect_equal "libvorn.so.1 of the installed program" "$(realpath -ms "$(loaded)")" \
    "$virtualbus_dir/libvorn.so.1"

as_nobody=(env -i PATH=/usr/bin:/bin setpriv --reuid=nobody --regid=nogroup --clear-groups)
listing=$(timeout --kill-after=5 60 "${as_nobody[@]}" tshark -D 2>&1) || true
grep -qxE '[0-9]+\. 1 \(Virtual CAN channel 1 - interface 1 - serial 1001 - channel 1\)' \
    <<<"$listing" || fail "tshark -D as nobody does not list channel 1:"$'\n'"$listing"
index=$(sed -nE 's/^([0-9]+)\. 0 \(Virtual CAN FD channel 0 - interface 0 - serial 1001 - channel 0\)$/\1/p' \
    <<<"$listing")
if [ -z "$index" ]; then
    fail "tshark -D as nobody does not list channel 0:"$'\n'"$listing"
else
    mkdir -m 777 "$work/capture"
    timeout --kill-after=5 60 "${as_nobody[@]}" tshark -i "$index" -c 20 \
        -w "$work/capture/channel0.pcapng" >"$work/tshark.log" 2>&1 ||
        fail "tshark capture as nobody: $(cat "$work/tshark.log")"
    capture=$work/capture/channel0.pcapng
    count() { tshark -r "$capture" -Y "$1" 2>/dev/null | wc -l; }
    expect_equal "CAN frames captured from channel 0" "$(count can)" 20
    [ "$(count 'can.id == 0xa0')" -ge 1 ] || fail "no engine message 0x0A0 among the frames"
    expect_equal "malformed frames" "$(count '_ws.malformed')" 0
fi

# Without the virtual bus the program is left to the loader's search path, where a site
# keeps the maker's library.
timeout 300 dpkg --purge orvane-can-extcap-virtualbus >"$work/remove.log" 2>&1 ||
    fail "dpkg --purge orvane-can-extcap-virtualbus: $(cat "$work/remove.log")"
if [ -e "$virtualbus_dir" ]; then fail "$virtualbus_dir is left behind"; fi
if ! ldconfig -p | grep -q 'libvorn\.so\.1 '; then
    expect_equal "libvorn.so.1 without the virtual bus" "$(loaded)" "not found"
fi

timeout 300 dpkg --purge orvane-can-extcap >"$work/remove.log" 2>&1 ||
    fail "dpkg --purge orvane-can-extcap: $(cat "$work/remove.log")"
installed=0
for path in "$program" "$mandir/man1/orvane_can_extcap.1.gz" "$datarootdir/doc/orvane-can-extcap"; do
    if [ -e "$path" ]; then fail "$path is left behind"; fi
done

[ "$failures" -eq 0 ] || exit 1
echo "packages built, installed, listed and captured by tshark, and removed"
