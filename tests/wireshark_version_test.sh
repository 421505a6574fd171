#!/usr/bin/env bash
# The program installed as a user of one Debian release installs it, and used by that
# release's own Wireshark: built from source with the release's compiler and CMake and
# installed with `cmake --install` and no folder given (MODE source), or built into the
# Debian packages with that release's dpkg-buildpackage, checked with lintian and
# hardening-check, and installed with dpkg (MODE packages). Then, as the user nobody with no
# environment variable but PATH, tshark lists the virtual channels, captures from both and
# decodes every frame, captures a replayed recording at 1 us, checks a capture filter and
# captures with one, and stops a capture the ways Wireshark does; tshark loads the compiled
# plugins of orvane-can-signals and of the error counters, and decodes the error counters
# with the plugin and, once it is removed, with the Lua dissector; the packages' own checks
# (debian/tests) run too, the signals command's among them, and removing the packages leaves
# nothing behind.
#
# SYSTEM is a Debian system made by support/debian_system.sh, or / for this machine. It is
# never changed: everything runs in a throwaway layer over it (overlayfs on tmpfs), in
# mount and process namespaces of the test's own, so nothing is left mounted or running.
#
# Usage: wireshark_version_test.sh MODE SYSTEM SOURCE_DIR
# Runs only as root (chroot, mounts); exits 77 (NOT RUN) when SYSTEM could not be made.
set -euo pipefail
mode=$1 system=$2 source_dir=$3
skipped=77

if [ "$(id -u)" -ne 0 ]; then
    echo "NOT RUN: this test installs into a Debian system through chroot, so it runs only as root"
    exit $skipped
fi
if [ "$system" != / ] && [ ! -e "$system/.orvane-ready" ]; then
    echo "NOT RUN: the Debian system $system was not made (see the test that makes it:" \
        "its download failed or was skipped)"
    exit $skipped
fi

# The rest runs in namespaces of its own: a mount namespace, so that every mount goes away
# with it, and a process namespace, so that whatever tshark leaves running ends with it.
if [ -z "${ORVANE_IN_NAMESPACES:-}" ]; then
    exec env ORVANE_IN_NAMESPACES=1 unshare --mount --pid --fork --kill-child --mount-proc \
        -- "$0" "$@"
fi

work=$(mktemp -d /tmp/orvane-version-XXXXXX)
trap 'cd / && umount -R -l "$work" && rmdir "$work"' EXIT
mount -t tmpfs tmpfs "$work"
mkdir "$work/upper" "$work/scratch" "$work/root" "$work/packages"
mount -t overlay overlay -o "lowerdir=$system,upperdir=$work/upper,workdir=$work/scratch" \
    "$work/root"
root=$work/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir -p "$root/src"
mount --bind "$source_dir" "$root/src"
mount -o remount,bind,ro "$root/src"
shared=/tmp/proof # inside the system: where nobody writes its captures
mkdir -p -m 1777 "$root$shared"

. "$(dirname "$0")/support/expect.sh"
in_system() { chroot "$root" "$@"; }
# As the user nobody with PATH alone (home_user: and a home of its own); root_user builds as
# root does in a fresh login, whatever the test's own environment holds.
root_user=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)
nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
user=(env -i PATH=/usr/bin:/bin "${nobody[@]}")
home=$shared/home
home_user=(env -i PATH=/usr/bin:/bin HOME="$home" "${nobody[@]}")
as_user() { # seconds, command...: within a time bound
    local seconds=$1
    shift
    timeout --kill-after=5 "$seconds" chroot "$root" "${user[@]}" "$@"
}
# Starts tshark as nobody in the background; sets started to its process. With job control
# on, the background tshark keeps SIGINT (a script's background jobs ignore it otherwise).
start_tshark() { # output file, tshark arguments...
    local output=$1
    shift
    set -m
    chroot "$root" "${user[@]}" tshark "$@" >"$output" 2>&1 &
    started=$!
    set +m
}
# Waits up to SECONDS for a process of this script to end; its status, or 124 when it was
# still running (and is then killed).
wait_bounded() { # process, seconds
    local tenths
    for ((tenths = 0; tenths < $2 * 10; tenths++)); do
        running "$1" || break
        sleep 0.1
    done
    if running "$1"; then
        kill -KILL "$1"
        wait "$1" || true
        return 124
    fi
    wait "$1"
}
running() { # process: alive, not a zombie
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}
count() { # capture, display filter: frames that match
    in_system tshark -r "$1" --disable-protocol autosar-nm -Y "$2" 2>/dev/null | wc -l
}
# What tshark printed on standard error that is not its own progress: a message of the
# program ("Error from extcap pipe: ..."), or an error. tshark 4.0 adds an empty "tshark: "
# line to every extcap capture, and its log lines for a capture into a file.
foreign_lines() {
    grep -vE "^(Capturing on '.*'|[0-9]+ packets? captured|tshark: |\
 \*\* \(tshark:[0-9]+\) [0-9:.]+ \[Main MESSAGE\] -- (Capture started\.|File: \".*\"))$" || true
}

version=$(in_system tshark --version 2>/dev/null | sed -n '1s/^TShark (Wireshark) \([0-9.]*[0-9]\).*/\1/p')
release=$(in_system sh -c '. /etc/os-release && echo "$PRETTY_NAME"')
echo "$release, tshark $version"
global_folder=$(in_system tshark -G folders 2>/dev/null |
    sed -nE 's/^(Global )?Extcap path:[[:space:]]*(.*)$/\2/p')
virtualbus_dir=/usr/lib/$(in_system gcc -print-multiarch)/orvane-can-extcap
# The compiled plugin of orvane-can-signals: in this release's global plugin folder.
plugin=$(in_system pkg-config --variable=plugindir wireshark)/epan/orvane_can_signals.so
# The error counters' dissector, with the program: in the global Lua plugin folder; their
# compiled plugin beside the signals'.
counters=$(in_system tshark -G folders 2>/dev/null |
    sed -nE 's/^Global Lua Plugins:[[:space:]]*(.*)$/\1/p')/can_error_counters.lua
counters_plugin=${plugin%/*}/orvane_can_error_counters.so

# Builds in the system as WHO (root or nobody) and installs as the configure chose; the
# configure's choice of folders is shown.
build_and_install() { # who, build folder, configure options...
    local who=$1 folder=$2
    shift 2
    local as=("${root_user[@]}")
    if [ "$who" != root ]; then as=("${home_user[@]}"); fi
    if ! chroot "$root" "${as[@]}" cmake -S /src -B "$folder" -DORVANE_BUILD_TESTS=OFF "$@" \
        >"$work/configure.log" 2>&1; then
        cat "$work/configure.log"
        return 1
    fi
    grep -E '^-- (Extcap|Virtual bus|The extcap) folder' "$work/configure.log" || true
    if ! chroot "$root" "${as[@]}" cmake --build "$folder" -j"$(nproc)" >"$work/build.log" 2>&1; then
        tail -n 40 "$work/build.log"
        return 1
    fi
    grep -E 'warning:' "$work/build.log" || true
    chroot "$root" "${as[@]}" cmake --install "$folder" >/dev/null &&
        chroot "$root" "${as[@]}" cmake --install "$folder" --component virtualbus >/dev/null
}

install_from_source() {
    build_and_install root /build || fail "building and installing from source in $release"
}

# The packages as Debian builds them: dpkg-buildpackage in the system, as root in a fresh
# login, from a copy of the source (it writes into the tree and beside it: the packages land
# in /packages), without the project's tests (nocheck). The copy holds what git knows of
# the source tree, build folders left out.
build_packages() {
    local copy=$root/packages/orvane-can-extcap
    mkdir -p "$copy"
    if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
        git -C "$source_dir" ls-files -z -co --exclude-standard |
            tar -C "$source_dir" --null --ignore-failed-read -T - -cf - | tar -xf - -C "$copy"
    else
        tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -xf - -C "$copy"
    fi
    local start=$SECONDS
    if ! chroot "$root" "${root_user[@]}" sh -c 'cd /packages/orvane-can-extcap &&
        DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -j"$(nproc)"' \
        >"$work/dpkg-buildpackage.log" 2>&1; then
        tail -n 40 "$work/dpkg-buildpackage.log"
        fail "dpkg-buildpackage in $release"
        return 0
    fi
    echo "dpkg-buildpackage -b: $((SECONDS - start)) s"
    program_deb=$(ls "$root"/packages/orvane-can-extcap_*.deb)
    virtualbus_deb=$(ls "$root"/packages/orvane-can-extcap-virtualbus_*.deb)
    signals_deb=$(ls "$root"/packages/orvane-can-signals_*.deb)
    plugin_deb=$(ls "$root"/packages/orvane-can-signals-plugin_*.deb)
    counters_deb=$(ls "$root"/packages/orvane-can-error-counters-plugin_*.deb)
}

files_of() { # package file: the files and links it installs
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's/^\.//' | sort
}

# What the packages say and hold: Depends from the shared-library scan (the C library
# alone: libvorn.so.1 is the maker's library or the virtual bus, and neither may be
# required), the folder of this release's Wireshark, and the license in each. The signals
# command is Python, for every architecture, and reads databases with canmatrix; the compiled
# plugins, its and the error counters', depend on this release's libwireshark (its soname
# names the release's ABI), in this release's plugin folder, and the program's package does
# not.
check_package_contents() {
    expect_equal "relations of the program's package" \
        "$(dpkg-deb -f "$program_deb" Package Recommends Suggests)" \
        "Package: orvane-can-extcap
Recommends: wireshark | tshark, orvane-can-error-counters-plugin
Suggests: orvane-can-extcap-virtualbus"
    if ! dpkg-deb -f "$program_deb" Depends | grep -qxE 'libc6 \(>= [0-9.]+\)'; then
        fail "Depends of the program's package: $(dpkg-deb -f "$program_deb" Depends)"
    fi
    if ! dpkg-deb -f "$virtualbus_deb" Depends |
        grep -qxE 'libc6 \(>= [0-9.]+\), orvane-can-extcap \(= [^)]+\)'; then
        fail "Depends of the virtual bus's package: $(dpkg-deb -f "$virtualbus_deb" Depends)"
    fi
    expect_equal "relations of the signals command's package" \
        "$(dpkg-deb -f "$signals_deb" Package Architecture Depends Recommends)" \
        "Package: orvane-can-signals
Architecture: all
Depends: python3, python3-canmatrix
Recommends: wireshark | tshark, orvane-can-extcap, orvane-can-signals-plugin"
    expect_equal "relations of the signals plugin's package" \
        "$(dpkg-deb -f "$plugin_deb" Package Architecture Enhances)" \
        "Package: orvane-can-signals-plugin
Architecture: $(in_system dpkg --print-architecture)
Enhances: orvane-can-signals"
    expect_equal "relations of the error counters plugin's package" \
        "$(dpkg-deb -f "$counters_deb" Package Architecture Enhances)" \
        "Package: orvane-can-error-counters-plugin
Architecture: $(in_system dpkg --print-architecture)
Enhances: orvane-can-extcap"
    local libwireshark deb
    libwireshark=$(in_system dpkg -S "$(in_system readlink -f \
        "/usr/lib/$(in_system gcc -print-multiarch)/libwireshark.so")" | cut -d: -f1)
    for deb in "$plugin_deb" "$counters_deb"; do
        if ! dpkg-deb -f "$deb" Depends | tr ',' '\n' |
            grep -qxE " ?$libwireshark \(>= [^)]+\)"; then
            fail "Depends of ${deb##*/}, without $libwireshark: $(dpkg-deb -f "$deb" Depends)"
        fi
    done
    local doc=/usr/share/doc scenarios=/usr/share/orvane-can-extcap-virtualbus/scenarios
    expect_equal "files of the program's package" "$(files_of "$program_deb")" \
        "$(sort <<<"$global_folder/orvane_can_extcap
$doc/orvane-can-extcap/README.md.gz
$doc/orvane-can-extcap/installing.md.gz
$doc/orvane-can-extcap/screenshots/error-dialog-wireshark-4.0.png
$doc/orvane-can-extcap/screenshots/error-dialog-wireshark-4.6.png
$doc/orvane-can-extcap/screenshots/passive-bus-wireshark-4.0.png
$doc/orvane-can-extcap/screenshots/rec-graph-wireshark-4.0.png
$doc/orvane-can-extcap/screenshots/toolbar-wireshark-4.0.png
$doc/orvane-can-extcap/screenshots/toolbar-wireshark-4.6.png
$doc/orvane-can-extcap/user-guide.html
$doc/orvane-can-extcap/user-guide.md.gz
$doc/orvane-can-extcap/changelog.Debian.gz
$doc/orvane-can-extcap/copyright
$counters
/usr/share/lintian/overrides/orvane-can-extcap
/usr/share/man/man1/orvane_can_extcap.1.gz")"
    expect_equal "files of the virtual bus's package" "$(files_of "$virtualbus_deb")" \
        "$(sort <<<"$virtualbus_dir/libvorn.so.1
$virtualbus_dir/libvorn.so.1.0.0
$doc/orvane-can-extcap-virtualbus/README.md.gz
$doc/orvane-can-extcap-virtualbus/changelog.Debian.gz
$doc/orvane-can-extcap-virtualbus/copyright
/usr/share/lintian/overrides/orvane-can-extcap-virtualbus
$scenarios/canfd-esi.cfg
$scenarios/canfd-esi.log
$scenarios/failing-node.cfg
$scenarios/noisy-receiver.cfg
$scenarios/overloaded-reader.cfg
$scenarios/passive-bus.cfg")"
    local modules=/usr/share/orvane-can-signals/orvane_can_signals module signals_modules=""
    for module in __init__ buses command databases diagnostics fields j1939 layout loader lua \
        messages profiles scaling tables; do
        signals_modules+="$modules/$module.py"$'\n'
    done
    expect_equal "files of the signals command's package" "$(files_of "$signals_deb")" \
        "$(sort <<<"$signals_modules/usr/bin/orvane-can-signals
/usr/share/man/man1/orvane-can-signals.1.gz
/usr/share/orvane-can-signals/virtualbus.dbc
$doc/orvane-can-signals/changelog.Debian.gz
$doc/orvane-can-signals/copyright
$doc/orvane-can-signals/signals.md.gz
/usr/share/lintian/overrides/orvane-can-signals")"
    expect_equal "files of the signals plugin's package" "$(files_of "$plugin_deb")" \
        "$(sort <<<"$plugin
$doc/orvane-can-signals-plugin/changelog.Debian.gz
$doc/orvane-can-signals-plugin/copyright
/usr/share/lintian/overrides/orvane-can-signals-plugin")"
    expect_equal "files of the error counters plugin's package" "$(files_of "$counters_deb")" \
        "$(sort <<<"$counters_plugin
$doc/orvane-can-error-counters-plugin/changelog.Debian.gz
$doc/orvane-can-error-counters-plugin/copyright
/usr/share/lintian/overrides/orvane-can-error-counters-plugin")"
    if ! in_system grep -qx 'License: Expat' /packages/orvane-can-extcap/debian/copyright; then
        fail "debian/copyright names no Expat (MIT) license"
    fi
}

# Debian's checker on everything the build made, as nobody: no error and no warning; what
# it says else (information, pedantic, overridden) is shown.
check_lintian() {
    local start=$SECONDS status=0
    chroot "$root" env -i PATH=/usr/bin:/bin "${nobody[@]}" sh -c \
        'lintian -I --pedantic --fail-on error,warning /packages/orvane-can-extcap_*.changes' \
        >"$work/lintian.log" 2>&1 || status=$?
    echo "lintian -I --pedantic ($((SECONDS - start)) s):"
    if [ -s "$work/lintian.log" ]; then sed 's/^/    /' "$work/lintian.log"; else echo "    (nothing)"; fi
    if [ "$status" -ne 0 ] || grep -qE '^[EW]: ' "$work/lintian.log"; then
        fail "lintian found errors or warnings (status $status)"
    fi
}

# hardening-check on the installed program and virtual bus: every feature but control-flow
# protection must be there. That one it reads from the file's CET marking, which the linker
# gives only when every object carries it, and the C library's start files of Debian 12, 13
# and unstable do not: no program linked there is marked (tshark is not). That the code is
# built with -fcf-protection shows in its endbr64 instructions. Newer hardening-checks also
# ask every file for arm64's branch protection, which no x86 file can have.
check_hardening() {
    local library=$virtualbus_dir/libvorn.so.1.0.0 status=0 options=(--nocfprotection)
    local files=("$global_folder/orvane_can_extcap" "$library" "$counters_plugin" "$plugin")
    if [[ $(in_system hardening-check --help 2>&1 || true) == *--nobranchprotection* ]]; then
        options+=(--nobranchprotection)
    fi
    in_system hardening-check "${options[@]}" "${files[@]:0:3}" >"$work/hardening.log" 2>&1 ||
        status=$?
    # The signals plugin's only calls of memcpy, memmove and memset are the standard library's
    # containers copying their elements, whose sizes are known only at run time: there is
    # nothing for _FORTIFY_SOURCE to check, and hardening-check counts that as unprotected.
    # Every other check holds for it as for the program.
    in_system hardening-check "${options[@]}" --nofortify "$plugin" >>"$work/hardening.log" 2>&1 ||
        status=$?
    echo "hardening-check ${options[*]}:"
    sed 's/^/    /' "$work/hardening.log"
    if [ "$status" -ne 0 ]; then fail "hardening-check (status $status)"; fi
    local file
    for file in "${files[@]}"; do
        if [ "$(in_system objdump -d "$file" | grep -c endbr64)" -eq 0 ]; then
            fail "$file: no endbr64, not built with -fcf-protection"
        fi
    done
}

install_packages() {
    build_packages
    if [ "$failures" -ne 0 ]; then return 0; fi
    check_package_contents
    check_lintian
    if ! in_system sh -c 'dpkg -i /packages/orvane-can-extcap_*.deb \
        /packages/orvane-can-extcap-virtualbus_*.deb /packages/orvane-can-signals_*.deb \
        /packages/orvane-can-signals-plugin_*.deb /packages/orvane-can-error-counters-plugin_*.deb' \
        >"$work/dpkg.log" 2>&1; then
        fail "installing the Debian packages in $release: $(cat "$work/dpkg.log")"
        return 0
    fi
    check_hardening
}

# The packages' own checks, each as autopkgtest runs it (debian/tests/control), as nobody
# with a folder of its own; what each says is shown.
check_packages_own_test() {
    local tests=/packages/orvane-can-extcap/debian/tests test
    for test in $(sed -n 's/^Tests:[[:space:]]*//p' "$root$tests/control" | tr , ' '); do
        in_system install -d -o nobody -g nogroup "$shared/autopkgtest-$test"
        if as_user 180 env AUTOPKGTEST_TMP="$shared/autopkgtest-$test" "$tests/$test" \
            >"$work/autopkgtest.log" 2>&1; then
            echo "debian/tests/$test: $(tail -n 1 "$work/autopkgtest.log")"
        else
            fail "debian/tests/$test: $(cat "$work/autopkgtest.log")"
        fi
    done
}

# Removing the error counters' plugin leaves their decoding to the Lua dissector of the
# program's package. Removing the virtual bus leaves the program to the loader's own search,
# where a site keeps the maker's library; purging every package leaves nothing behind.
check_removal() {
    in_system dpkg --purge orvane-can-error-counters-plugin >"$work/remove.log" 2>&1 ||
        fail "dpkg --purge orvane-can-error-counters-plugin: $(cat "$work/remove.log")"
    check_error_counters "$counters" -
    in_system dpkg --purge orvane-can-extcap-virtualbus >"$work/remove.log" 2>&1 ||
        fail "dpkg --purge orvane-can-extcap-virtualbus: $(cat "$work/remove.log")"
    if [ -e "$root$virtualbus_dir" ]; then fail "$virtualbus_dir is left behind"; fi
    if [[ $(in_system ldconfig -p) != *'libvorn.so.1 '* ]]; then
        expect_equal "libvorn.so.1 without the virtual bus" \
            "$(in_system ldd "$global_folder/orvane_can_extcap" | sed -n 's/^[[:space:]]*libvorn\.so\.1 => //p')" \
            "not found"
    fi
    in_system dpkg --purge orvane-can-extcap >"$work/remove.log" 2>&1 ||
        fail "dpkg --purge orvane-can-extcap: $(cat "$work/remove.log")"
    in_system dpkg --purge orvane-can-signals-plugin orvane-can-signals >"$work/remove.log" 2>&1 ||
        fail "dpkg --purge orvane-can-signals-plugin orvane-can-signals: $(cat "$work/remove.log")"
    local path
    for path in "$global_folder/orvane_can_extcap" /usr/share/man/man1/orvane_can_extcap.1.gz \
        /usr/share/doc/orvane-can-extcap /usr/bin/orvane-can-signals \
        /usr/share/man/man1/orvane-can-signals.1.gz /usr/share/orvane-can-signals \
        /usr/share/doc/orvane-can-signals "$plugin" /usr/share/doc/orvane-can-signals-plugin \
        "$counters_plugin" /usr/share/doc/orvane-can-error-counters-plugin; do
        if [ -e "$root$path" ]; then fail "$path is left behind"; fi
    done
}

# A user's own install without root, as docs/installing.md gives it: a build whose prefix is
# ~/.local, installed as the user nobody with a home of its own. The program lands in the
# personal folder of this Wireshark (4.0: ~/.config/wireshark/extcap; 4.4 and later:
# ~/.local/lib/wireshark/extcap), where tshark run by that user lists its channels. Runs
# before anything is installed for every user.
check_personal_install() {
    local personal=$home/.local/lib/wireshark/extcap
    if [ "$(printf '%s\n' "$version" 4.1 | sort -V | head -n 1)" != 4.1 ]; then
        personal=$home/.config/wireshark/extcap
    fi
    in_system install -d -o nobody -g nogroup "$home"
    if ! build_and_install nobody "$home/build" "-DCMAKE_INSTALL_PREFIX=$home/.local"; then
        fail "a personal install as nobody in $release"
        return 0
    fi
    if [ ! -x "$root$personal/orvane_can_extcap" ]; then
        fail "the personal install is not in $personal: $(cd "$root$home" && find . -type f -path '*extcap*')"
    fi
    local listing
    listing=$(timeout --kill-after=5 60 chroot "$root" "${home_user[@]}" tshark -D 2>&1) || true
    if ! grep -qE '^[0-9]+\. 0 \(Virtual CAN FD channel 0 ' <<<"$listing"; then
        fail "tshark -D as nobody does not list the personal install:"$'\n'"$listing"
    fi
    check_plugin_loaded "$home/.local/lib/wireshark/plugins/${version%.*}/epan/orvane_can_signals.so" \
        home_user
    check_error_counters "$home/.local/lib/wireshark/plugins/can_error_counters.lua" \
        "$home/.local/lib/wireshark/plugins/${version%.*}/epan/orvane_can_error_counters.so"
    check_help_address "$personal/orvane_can_extcap" \
        "$home/.local/share/doc/orvane-can-extcap/user-guide.html" home_user
}

# The help address of the installed PROGRAM, which Wireshark's Help buttons open, is the
# user's guide GUIDE, installed and well-formed; run by a user (user or home_user).
check_help_address() { # program, guide, user or home_user
    local as=("${user[@]}") help
    if [ "$3" = home_user ]; then as=("${home_user[@]}"); fi
    help=$(timeout --kill-after=5 60 chroot "$root" "${as[@]}" "$1" --extcap-interfaces |
        sed -n '1s/^extcap {version=[^}]*}{help=\([^}]*\)}.*$/\1/p') || true
    expect_equal "help address of $1" "$help" "$2"
    if ! in_system python3 -c 'import sys, xml.etree.ElementTree as page; page.parse(sys.argv[1])' \
        "$2" 2>"$work/guide.log"; then
        fail "the user's guide $2 is not well-formed: $(cat "$work/guide.log")"
    fi
}

# The checks, in order; each one is a function that calls fail for what it finds wrong.

check_installed_where_wireshark_looks() {
    if [ -z "$global_folder" ] || [ ! -x "$root$global_folder/orvane_can_extcap" ]; then
        fail "the program is not in Wireshark's extcap folder '$global_folder'"
    fi
    check_plugin_loaded "$plugin" user
    check_error_counters "$counters" "$counters_plugin"
    check_help_address "$global_folder/orvane_can_extcap" \
        /usr/share/doc/orvane-can-extcap/user-guide.html user
}

# tshark, run by a user, loads the compiled plugin of orvane-can-signals from FILE.
check_plugin_loaded() { # file, user or home_user
    local listing
    if [ "$2" = user ]; then
        listing=$(as_user 60 tshark -G plugins 2>&1) || true
    else
        listing=$(timeout --kill-after=5 60 chroot "$root" "${home_user[@]}" tshark -G plugins 2>&1) || true
    fi
    if ! grep -qE "^orvane_can_signals\.so[[:space:]].*[[:space:]]$1\$" <<<"$listing"; then
        fail "tshark -G plugins does not list $1:"$'\n'"$listing"
    fi
}

# The error counters' fields, decoded by tshark as nobody with a home of its own from the
# error frames that the program captured from a scripted bus, in the default profile and in
# a fresh one; nothing added to a data frame. tshark loads the Lua dissector from LUA, and the
# compiled plugin from PLUGIN (the Lua dissector then steps aside, with nothing said), or no
# compiled plugin at all where PLUGIN is "-".
check_error_counters() { # Lua file, plugin file or -
    local listing decoder="$2"
    listing=$(timeout --kill-after=5 60 chroot "$root" "${home_user[@]}" tshark -G plugins 2>&1) || true
    if ! grep -qE "^can_error_counters\.lua[[:space:]].*[[:space:]]$1\$" <<<"$listing"; then
        fail "tshark -G plugins does not list $1:"$'\n'"$listing"
        return 0
    fi
    if [ "$2" = - ]; then
        decoder=$1
        if grep -q '^orvane_can_error_counters\.so[[:space:]]' <<<"$listing"; then
            fail "tshark loads a compiled plugin of the error counters after its removal:"$'\n'"$listing"
        fi
    elif ! grep -qE "^orvane_can_error_counters\.so[[:space:]].*[[:space:]]$2\$" <<<"$listing"; then
        fail "tshark -G plugins does not list $2:"$'\n'"$listing"
        return 0
    fi
    printf '%s\n' 'channel 0 traffic script' \
        'channel 0 frame 0x204 0x20 8 0 0010000000000083' \
        'channel 0 frame 0x240 0x20 8 100 000000000000ff00' \
        'channel 0 frame 0x123 0x0 8 200 0010000000000083' 'channel 0 end -28' \
        >"$root$shared/counters.conf"
    chmod 644 "$root$shared/counters.conf"
    in_system install -d -o nobody -g nogroup "$home" "$home/.config" "$home/.config/wireshark" \
        "$home/.config/wireshark/profiles" "$home/.config/wireshark/profiles/fresh"
    local file=$shared/counters.pcapng status=0 index
    index=$(timeout --kill-after=5 60 chroot "$root" "${home_user[@]}" tshark -D 2>/dev/null |
        sed -nE 's/^([0-9]+)\. 0 \(Virtual CAN FD channel 0 .*$/\1/p')
    timeout --kill-after=5 60 chroot "$root" env -i PATH=/usr/bin:/bin HOME="$home" \
        VORNSIM_CONFIG=$shared/counters.conf "${nobody[@]}" tshark -i "$index" -c 3 -w "$file" \
        >"$work/counters.out" 2>&1 || status=$?
    expect_equal "status of the capture of error frames" "$status" 0
    # A personal install beside a global one also holds the compiled plugins twice, which
    # tshark says; that is all it may say.
    local profile decoded
    for profile in "" fresh; do
        decoded=$(in_system "${home_user[@]}" tshark ${profile:+-C "$profile"} -r "$file" \
            -T fields -e can_error_counters.tec -e can_error_counters.rec \
            -e can_error_counters.state 2>"$work/counters.err")
        expect_equal "error counters decoded by $decoder in the profile ${profile:-Default}" \
            "$decoded" $'0\t131\terror passive\n255\t0\tbus off\n\t\t'
        expect_equal "tshark's messages with the error counters' dissector" \
            "$(grep -vE "^tshark: The plugin 'orvane_can_(signals|error_counters).so' was found in multiple directories$" \
                "$work/counters.err" || true)" ""
    done
}

check_listed() {
    listing=$(as_user 60 tshark -D 2>&1) || true
    channel0=$(sed -nE 's/^([0-9]+)\. 0 \(Virtual CAN FD channel 0 - interface 0 - serial 1001 - channel 0\)$/\1/p' \
        <<<"$listing")
    channel1=$(sed -nE 's/^([0-9]+)\. 1 \(Virtual CAN channel 1 - interface 1 - serial 1001 - channel 1\)$/\1/p' \
        <<<"$listing")
    if [ -z "$channel0" ] || [ -z "$channel1" ]; then
        fail "tshark -D as nobody does not list both virtual channels:"$'\n'"$listing"
    fi
}

# The adapter's texts stay data in this tshark's list: braces in a description open no
# second display, a line end and a control character become blanks, and a description in
# Latin-1 (not valid UTF-8) is listed with U+FFFD instead of being dropped.
check_hostile_texts() {
    printf '%s\n' 'channels 3' 'channel 0 description "Evil}{display=Injected"' \
        $'channel 1 description "Bench\r\x01rig"' $'channel 2 description "M\xfcnchen"' \
        >"$root$shared/hostile.conf"
    chmod 644 "$root$shared/hostile.conf"
    local listing expected
    listing=$(timeout --kill-after=5 60 chroot "$root" env -i PATH=/usr/bin:/bin \
        VORNSIM_CONFIG=$shared/hostile.conf "${nobody[@]}" tshark -D 2>&1 | sed -nE 's/^[0-9]+\. //p') ||
        true
    expected="0 (Evil)(display=Injected - interface 0 - serial 1001 - channel 0)"$'\n'
    expected+="1 (Bench  rig - interface 1 - serial 1001 - channel 1)"$'\n'
    expected+=$'2 (M\xef\xbf\xbdnchen - interface 2 - serial 1001 - channel 2)'
    expect_equal "the channels with hostile texts in tshark -D" \
        "$(grep -E '^[0-9]+ \(' <<<"$listing")" "$expected"
}

# A capture of FRAMES frames: tshark's own messages only, every frame decoded and none
# malformed.
capture() { # name, index, frames, tshark options...
    local name=$1 index=$2 frames=$3
    shift 3
    local file=$shared/$name.pcapng status=0
    as_user 60 tshark -i "$index" -c "$frames" "$@" -w "$file" >"$work/$name.out" 2>&1 ||
        status=$?
    expect_equal "status of the capture $name" "$status" 0
    expect_equal "tshark's messages beyond its own in the capture $name" \
        "$(foreign_lines <"$work/$name.out")" ""
    expect_equal "frames of the capture $name" "$(count "$file" frame)" "$frames"
    expect_equal "frames of the capture $name decoded as CAN or CAN FD" \
        "$(count "$file" 'can or canfd')" "$frames"
    expect_equal "malformed frames of the capture $name" "$(count "$file" _ws.malformed)" 0
}

check_captures() {
    if [ -z "$channel0" ] || [ -z "$channel1" ]; then return 0; fi
    capture canfd "$channel0" 200 -o extcap.0.canfd:true
    if [ "$(count "$shared/canfd.pcapng" canfd)" -eq 0 ]; then
        fail "no CAN FD frame from channel 0"
    fi
    if [ "$(count "$shared/canfd.pcapng" 'can.id == 0xa0')" -eq 0 ]; then
        fail "no classic engine message 0x0A0 from channel 0"
    fi
    capture classic "$channel1" 50
}

# Time stamps of 1 us: a busy recording (tests/data/busy_bus.log) replayed by the virtual
# bus and captured with the option as a preference. Every packet is decoded, none
# malformed; the Arrival Time carries 6 decimals; and each time delta is the one this
# tshark reads from the recording itself, but for the recorder's clock stepping back, which
# the replay keeps as a delta of 0.
check_microseconds() {
    if [ -z "$channel0" ]; then return 0; fi
    cp "$source_dir/tests/data/busy_bus.log" "$root$shared/busy_bus.log"
    printf 'channel 0 traffic replay "busy_bus.log"\n' >"$root$shared/replay.conf"
    chmod 644 "$root$shared/busy_bus.log" "$root$shared/replay.conf"
    local file=$shared/microseconds.pcapng frames status=0
    frames=$(wc -l <"$root$shared/busy_bus.log")
    timeout --kill-after=5 60 chroot "$root" env -i PATH=/usr/bin:/bin \
        VORNSIM_CONFIG=$shared/replay.conf "${nobody[@]}" tshark -i "$channel0" -c "$frames" \
        -o extcap.0.timestamp_resolution:6 -w "$file" >"$work/microseconds.out" 2>&1 || status=$?
    expect_equal "status of the 1 us capture" "$status" 0
    expect_equal "tshark's messages beyond its own in the 1 us capture" \
        "$(foreign_lines <"$work/microseconds.out")" ""
    expect_equal "frames of the 1 us capture decoded as CAN or CAN FD" \
        "$(count "$file" 'can or canfd')" "$frames"
    expect_equal "malformed frames of the 1 us capture" "$(count "$file" _ws.malformed)" 0
    local arrival decimals
    arrival=$(in_system tshark -r "$file" -T fields -e frame.time 2>/dev/null)
    decimals=$(sed -E 's/^[^.]*\.([0-9]*).*/\1/; s/0+$//' <<<"$arrival" |
        awk '{ if (length($0) > most) most = length($0) } END { print most + 0 }')
    expect_equal "decimals of the Arrival Times of the 1 us capture" "$decimals" 6
    deltas() { # capture or recording: its time deltas in microseconds, a step back as 0
        in_system tshark -r "$1" -T fields -e frame.time_delta 2>/dev/null |
            awk '{ printf "%.0f\n", ($1 < 0 ? 0 : $1 * 1000000) }'
    }
    expect_equal "time deltas of the 1 us capture unlike the recording's" \
        "$(diff <(deltas "$file") <(deltas "$shared/busy_bus.log") | head -n 8)" ""
    echo "1 us capture of $frames frames: Arrival Time as in '$(head -n 1 <<<"$arrival")'"
}

# The program a capture runs: tshark's child.
program_of() { # tshark's process
    ps --ppid "$1" -o pid=,args= | awk '$2 ~ /orvane_can_extcap$/ && / --capture / { print $1 }'
}

# Waits up to SECONDS for the program of tshark to start; prints its process.
wait_for_program() { # tshark's process, seconds
    local tenths
    for ((tenths = 0; tenths < $2 * 10; tenths++)); do
        if [ -n "$(program_of "$1")" ]; then break; fi
        sleep 0.1
    done
    program_of "$1"
}

# Stops the capture of tshark with SIGINT, after FREEZE is applied to the program
# ("" or STOP); checks what follows: tshark ends with status 0 within SECONDS, nothing is
# left running, tshark shows no message of the program, and the frames decode.
stop_capture() { # name, signal to the program first, seconds
    local name=$1 freeze=$2 seconds=$3 program status=0
    start_tshark "$work/$name.out" -i "$channel0" -w "$shared/$name.pcapng" \
        -o extcap.0.log:true -o extcap.0.log_level:3 -o "extcap.0.logfile:$shared/$name.log"
    local tshark=$started
    program=$(wait_for_program "$tshark" 20)
    if [ -z "$program" ]; then
        fail "$name: tshark started no capture: $(cat "$work/$name.out")"
        kill -KILL "$tshark"
        return 0
    fi
    sleep 2
    if [ -n "$freeze" ]; then kill "-$freeze" "$program"; fi
    program_state=$(ps -o stat= -p "$program" || echo gone)
    kill -INT "$tshark"
    wait_bounded "$tshark" "$seconds" || status=$?
    expect_equal "$name: status of tshark" "$status" 0
    if running "$program"; then
        fail "$name: the program still runs after the capture"
        kill -KILL "$program"
    fi
    # A packet that was on its way through the FIFO when tshark was interrupted is one that
    # tshark counts as dropped (seen now and then with 4.6): its own account of the stop.
    expect_equal "$name: tshark's messages beyond its own" \
        "$(grep -vE '^1 packet dropped from ' "$work/$name.out" | foreign_lines)" ""
    if [ "$(count "$shared/$name.pcapng" 'can or canfd')" -eq 0 ]; then fail "$name: no frame"; fi
    expect_equal "$name: malformed frames" "$(count "$shared/$name.pcapng" _ws.malformed)" 0
}

# Stopping, as ^C does (and Wireshark's stop button): tshark ends the program and itself
# within seconds. The line printed says how the program's log ended: with tshark 4.4 and
# 4.6 dumpcap has closed the FIFO before the program handled any SIGTERM (seen: the log
# ends after the set-up, with no stop signal, as when a write into the closed FIFO ends
# the program by SIGPIPE), so no closing statistics block reaches the saved file; the program's own SIGTERM and SIGINT are
# tested against a FIFO of the tests' own (StreamEnd, Killed).
check_stopped_capture() {
    if [ -z "$channel0" ]; then return 0; fi
    stop_capture stopped "" 10
    local closed stopped
    closed=$(grep -ac 'Frames were lost 0 times\.' "$root$shared/stopped.pcapng" || true)
    stopped=$(grep -c '^\[DEBUG\]: Capture stopped by signal' "$root$shared/stopped.log" || true)
    echo "tshark $version stopped the capture: the program's log tells of a stop signal" \
        "$stopped times; its statistics blocks in the saved file: $closed"
}

# Frames dropped while the reader stalls, read by this release's tools: the program
# captures a CAN FD flood of 100,000 frames a second into a FIFO whose reader takes nothing
# for 6 s (more than the program holds back), then stops by SIGTERM. tshark shows each
# packet's drop count (epb_dropcount), capinfos reads the file clean with its statistics
# block, which says how often frames were lost.
check_dropped_frames() {
    local fifo=$shared/drops.fifo file=$shared/drops.pcapng status=0
    printf 'channel 0 traffic flood 1000000000 fd rate 100000\n' >"$root$shared/drops.conf"
    chmod 644 "$root$shared/drops.conf"
    in_system sh -c "rm -f '$fifo' && mkfifo -m 666 '$fifo'"
    chroot "$root" "${user[@]}" sh -c "exec 3<'$fifo'; sleep 6; cat <&3 >'$file'" &
    local reader=$!
    chroot "$root" env -i PATH=/usr/bin:/bin VORNSIM_CONFIG="$shared/drops.conf" \
        "${nobody[@]}" "$global_folder/orvane_can_extcap" --capture --extcap-interface 0 \
        --fifo "$fifo" >"$work/drops.out" 2>&1 &
    local program=$!
    sleep 9
    kill -TERM "$program"
    wait_bounded "$program" 20 || status=$?
    wait_bounded "$reader" 20 || true
    expect_equal "status of the capture stopped by SIGTERM (128 + 15)" "$status" 143
    local dropped runs
    dropped=$(in_system tshark -r "$file" -Y 'frame.drop_count > 0' -T fields \
        -e frame.drop_count 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    runs=$(grep -ac 'by this program while Wireshark did not read' "$root$file" || true)
    if [ "$dropped" -eq 0 ]; then fail "no packet of the stalled capture shows a drop count"; fi
    expect_equal "closing statistics blocks that name the drops" "$runs" 1
    expect_equal "status of capinfos on the stalled capture" \
        "$(in_system capinfos "$file" >"$work/drops.capinfos" 2>&1; echo $?)" 0
    expect_equal "statistics blocks capinfos read" \
        "$(grep -c 'Number of stat entries = 1$' "$work/drops.capinfos")" 1
    echo "stalled capture: $dropped frames dropped, each run counted on the packet after it"
}

# The bus's health in this release's tshark: a scripted bus whose error frames carry causes,
# a frame that tells of lost frames and one with a transceiver fault, ended by a read error
# (so that the closing statistics block says how often frames were lost); and a node that
# fails at 10 kbit/s, whose controller goes through warning, error passive and bus off and
# comes back. Each class decoded as the program writes it, none malformed. A flag's field
# prints as 1 or 0 in 4.0 and as True or False in 4.4 and later: both read as 1 and 0.
flags_as_digits() { sed -e 's/\bTrue\b/1/g' -e 's/\bFalse\b/0/g'; }
check_bus_health() {
    printf '%s\n' 'channel 0 traffic script' 'channel 0 frame 0 0x820 0 10' \
        'channel 0 frame 0 0x2020 0 20' 'channel 0 frame 0 0x8020 0 30' \
        'channel 0 frame 0x123 0x400 2 40 aabb' 'channel 0 frame 0x124 0x10 2 50 aabb' \
        'channel 0 end -30' 'channel 1 errors 200 bit1' 'fail vornReadWait -30 call 120' \
        >"$root$shared/health.conf"
    chmod 644 "$root$shared/health.conf"
    local index name status
    for name in scripted failing; do
        status=0
        index=$([ "$name" = scripted ] && echo 0 || echo 1)
        index=$(timeout --kill-after=5 60 chroot "$root" env -i PATH=/usr/bin:/bin \
            VORNSIM_CONFIG=$shared/health.conf "${nobody[@]}" tshark -D 2>/dev/null |
            sed -nE "s/^([0-9]+)\\. $index \\(.*$/\\1/p")
        timeout --kill-after=5 60 chroot "$root" env -i PATH=/usr/bin:/bin \
            VORNSIM_CONFIG=$shared/health.conf "${nobody[@]}" tshark -i "$index" \
            -o extcap.1.bitrate:-9 -w "$shared/$name.pcapng" >"$work/$name.out" 2>&1 || status=$?
        expect_equal "status of the capture of the $name bus" "$status" 0
        expect_equal "malformed frames of the $name bus" \
            "$(count "$shared/$name.pcapng" _ws.malformed)" 0
    done
    local file=$shared/scripted.pcapng
    expect_equal "the scripted bus's errors, overflow and transceiver fault" \
        "$(in_system tshark -r "$file" -T fields -e can.err.prot.type.stuff \
            -e can.err.prot.location -e can.err.prot.type.bit1 -e can.err.ctrl.rx_overflow \
            -e can.err.trx -e can.id 2>/dev/null | flags_as_digits)" \
        $'1\t0\t0\t\t0\t\n0\t8\t0\t\t0\t\n0\t0\t1\t\t0\t\n\t\t\t1\t0\t\n\t\t\t\t\t291\n\t\t\t\t1\t\n\t\t\t\t\t292'
    expect_equal "status of capinfos on the scripted bus" \
        "$(in_system capinfos "$file" >"$work/health.capinfos" 2>&1; echo $?)" 0
    expect_equal "statistics blocks capinfos read" \
        "$(grep -c 'Number of stat entries = 1$' "$work/health.capinfos")" 1
    expect_equal "closing statistics blocks that name the library's loss" \
        "$(grep -ac 'Frames were lost 1 time: 1 time in the adapter' "$root$file" || true)" 1
    expect_equal "the failing node's first changes of state (warning, passive, bus off, back)" \
        "$(in_system tshark -r "$shared/failing.pcapng" -Y 'can.err.ctrl.tx_warning == 1 ||
            can.err.ctrl.tx_passive == 1 || can.err.busoff == 1 || can.err.restarted == 1' \
            -T fields -e can.err.ctrl.tx_warning -e can.err.ctrl.tx_passive -e can.err.busoff \
            -e can.err.restarted 2>/dev/null | flags_as_digits | head -n 4)" \
        $'1\t0\t0\t0\n0\t1\t0\t0\n\t\t1\t0\n\t\t0\t1'
}

# A program that does not end when asked (frozen here by SIGSTOP) is killed by Wireshark
# after a grace period of half a minute; 4.6 then calls it once more with
# --extcap-cleanup-postkill alone, and shows its standard error. (Now and then 4.6 kills it
# within a second of the stop instead, with no cleanup call: both ways are accepted, and the
# line printed says which one it was.) The calls are recorded by a wrapper in the
# program's place that hands over to the program itself, moved to a folder of the same
# depth beside the extcap folder, so that its RUNPATH still reaches the virtual bus.
check_killed_capture() {
    if [ -z "$channel0" ]; then return 0; fi
    local extcap=$global_folder recorded=$global_folder-recorded
    in_system sh -c "mkdir -p '$recorded' && mv '$extcap/orvane_can_extcap' '$recorded/' &&
        printf '#!/bin/sh\necho \"\$*\" >>$shared/calls.txt\nexec $recorded/orvane_can_extcap \"\$@\"\n' \
            >'$extcap/orvane_can_extcap' && chmod 755 '$extcap/orvane_can_extcap' &&
        : >$shared/calls.txt && chmod 666 $shared/calls.txt"
    local start=$SECONDS
    stop_capture killed STOP 90
    local cleanup="without a --extcap-cleanup-postkill call"
    if grep -qx -- '--extcap-cleanup-postkill' "$root$shared/calls.txt"; then
        cleanup="then called --extcap-cleanup-postkill"
    fi
    echo "tshark $version ended the capture of the frozen program (state $program_state)" \
        "in $((SECONDS - start)) s, $cleanup"
    in_system sh -c "mv '$recorded/orvane_can_extcap' '$extcap/' && rmdir '$recorded'"
}

# 4.6's call after a kill, made directly: the program ends at once, with nothing that
# Wireshark would show (standard error).
check_cleanup_call() {
    local status=0
    as_user 20 "$global_folder/orvane_can_extcap" --extcap-cleanup-postkill \
        >"$work/cleanup.out" 2>"$work/cleanup.err" || status=$?
    expect_equal "status of --extcap-cleanup-postkill" "$status" 0
    expect_equal "standard error of --extcap-cleanup-postkill" "$(cat "$work/cleanup.err")" ""
}

# Wireshark's check of the capture filter a user types: silence for a valid filter, one
# line (shown under the filter) for an invalid one, both with status 0, which is the only
# status Wireshark reads the answer from. A capture with tshark's -f writes only the frames
# that pass.
check_capture_filter() {
    local out status=0
    out=$(as_user 20 "$global_folder/orvane_can_extcap" --extcap-capture-filter \
        '0A0:7FF,#FFFFFFFF' --extcap-interface 0) || status=$?
    expect_equal "answer to a valid filter" "$out" ""
    expect_equal "status of the check of a valid filter" "$status" 0
    status=0
    out=$(as_user 20 "$global_folder/orvane_can_extcap" --extcap-capture-filter '12x:7FF' \
        --extcap-interface 0) || status=$?
    expect_equal "lines of the answer to an invalid filter" "$(wc -l <<<"$out")" 1
    expect_equal "status of the check of an invalid filter" "$status" 0
    if [ -z "$channel0" ]; then return 0; fi
    capture filtered "$channel0" 20 -f '0A0:7FF'
    expect_equal "frames of another identifier in the filtered capture" \
        "$(count "$shared/filtered.pcapng" 'can.id != 0xa0')" 0
}

checks=(
    check_installed_where_wireshark_looks
    check_listed
    check_hostile_texts
    check_captures
    check_microseconds
    check_capture_filter
    check_stopped_capture
    check_dropped_frames
    check_bus_health
    check_cleanup_call
)
# Every version kills a program that outlives its stop, after half a minute; that wait is
# spent only where the cleanup call may follow the kill (4.6 and later), and once per
# release: with the program built from source (the packaged one is the same program).
if [ "$mode" = source ] && [ "$(printf '%s\n' "$version" 4.6 | sort -V | head -n 1)" = 4.6 ]; then
    checks+=(check_killed_capture)
fi

case $mode in
source)
    check_personal_install
    install_from_source
    ;;
packages)
    install_packages
    checks+=(check_packages_own_test check_removal)
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
if [ "$failures" -eq 0 ]; then
    for check in "${checks[@]}"; do
        "$check"
    done
fi

[ "$failures" -eq 0 ] || exit 1
echo "$release, tshark $version: installed ($mode), listed, captured, stopped"
