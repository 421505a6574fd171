#!/usr/bin/env bash
# Makes Debian systems of other releases, each with its own Wireshark, for the version tests.
#
# They are for the tests that install the program there: `debootstrap --variant=minbase` from the
# Debian mirror this machine's apt sources name, then tshark, the build tools (compiler, CMake,
# make) and the Debian packaging tools (debhelper, lintian, and devscripts for hardening-check) from
# that release, and Wireshark's development files (the compiled plugin of orvane-can-signals is
# built there for that release's Wireshark). A system is made once into DIR/SUITE and used again by
# later runs: remove DIR to make them afresh. Several runs at once wait for each other (a lock per
# system); a download that failed is tried again only half an hour later.
#
# Usage: debian_system.sh DIR SUITE...   (several suites are made at the same time)
# Exit status: 0 every system is ready; 77 one could not be downloaded (reported as NOT
# RUN; no system is claimed); 1 anything else went wrong. Runs only as root.
# ORVANE_DEBIAN_MIRROR names another mirror.
set -euo pipefail
dir=$1
shift
packages=(tshark g++ cmake make build-essential debhelper lintian devscripts python3-canmatrix
    libwireshark-dev libglib2.0-dev pkg-config)
skipped=77
download_limit=600 # seconds for debootstrap, and again for the packages: a stalled mirror
retry_after=1800    # seconds before a download that was NOT RUN is tried again

if [ "$(id -u)" -ne 0 ]; then
    echo "NOT RUN: making a Debian system (debootstrap, chroot) needs root"
    exit $skipped
fi
if ! command -v debootstrap >/dev/null; then
    echo "FAIL: debootstrap is missing: scripts/install-deps installs it" >&2
    exit 1
fi
mkdir -p "$dir"

# The URI of the apt source that serves this machine's own release ("deb" lines and
# deb822 stanzas alike).
mirror_of_apt_sources() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 0
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk -v suite="$codename" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == suite) { print $i; exit }
            }' | head -n 1
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk -v suite="$codename" '
            BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/) types = " " substr($i, 7) " "
                    if ($i ~ /^URIs:/) uris = substr($i, 6)
                    if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
                }
                gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                if (types ~ / deb / && suites ~ (" " suite " ")) {
                    sub(/^[ \t]+/, "", uris); split(uris, first, /[ \t]+/)
                    print first[1]; exit
                }
            }' | head -n 1
}

mirror=${ORVANE_DEBIAN_MIRROR:-$(mirror_of_apt_sources | head -n 1)}
if [ -z "$mirror" ]; then
    echo "NOT RUN: no Debian mirror in this machine's apt sources; set ORVANE_DEBIAN_MIRROR"
    exit $skipped
fi

# Lines by which apt and debootstrap say that a download failed, rather than anything
# about the packages themselves.
download_failed='Failed to fetch|Could not resolve|Temporary failure resolving|Could not connect|Unable to connect|Connection (failed|refused|timed out)|Couldn.t download|Failed getting release file|Network is unreachable|unable to resolve host'

# Lines by which apt says that the release's packages cannot be installed together just
# now (unstable, in the middle of a transition): nothing about the program either.
not_installable='unmet dependencies|Unable to correct problems|has no installation candidate|Unable to locate package'

# Runs a command inside ROOT, with /proc and /dev, in a mount namespace of its own: nothing
# stays mounted when it ends. At most SECONDS long (0: no bound).
in_root() { # seconds, root, command...
    local seconds=$1
    shift
    timeout "$seconds" unshare --mount --fork -- sh -c 'root=$1; shift
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
        exec chroot "$root" "$@"' sh "$@"
}

# Makes one system; its status as the script's. Prints what it did into SUITE.log.
make_system() { # suite
    local suite=$1 root=$dir/$1 partial=$dir/$1.partial log=$dir/$1.log
    exec 9>"$dir/$suite.lock"
    flock 9
    if [ -e "$root/.orvane-ready" ]; then
        echo "Debian $suite: made before, in $root (remove it to make it afresh)"
        return 0
    fi
    # A download that just failed is not tried again at once (scripts/test makes the
    # systems early, and CTest's run would otherwise wait for the same stalled mirror).
    local not_run=$dir/$suite.not-run
    if [ -e "$not_run" ] && [ $(($(date +%s) - $(stat -c %Y "$not_run"))) -lt $retry_after ]; then
        echo "NOT RUN ($(($(date +%s) - $(stat -c %Y "$not_run"))) s ago; remove $not_run" \
            "to try again now): $(cat "$not_run")"
        return $skipped
    fi
    rm -f "$not_run"
    : >"$log"
    if ! wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/$suite/Release" 2>>"$log"; then
        echo "the Debian mirror $mirror is unreachable ($mirror/dists/$suite/Release)" |
            tee "$not_run" | sed 's/^/NOT RUN: /'
        return $skipped
    fi
    rm -rf "$partial"
    local start=$SECONDS status=0
    timeout "$download_limit" debootstrap --variant=minbase "$suite" "$partial" "$mirror" \
        >>"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
        in_root "$download_limit" "$partial" env DEBIAN_FRONTEND=noninteractive sh -c '
            apt-get -o Acquire::Check-Valid-Until=false update &&
            apt-get install -y --no-install-recommends "$@" && apt-get clean' sh \
            "${packages[@]}" >>"$log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        local verdict=FAIL result=1
        if grep -qE "$download_failed" "$log"; then
            result=$skipped verdict="NOT RUN"
        elif grep -qE "$not_installable" "$log"; then
            result=$skipped verdict="NOT RUN (the release's packages cannot be installed now)"
        elif [ "$status" -eq 124 ]; then
            result=$skipped verdict="NOT RUN (over $download_limit s: a stalled download)"
        fi
        echo "$verdict: making Debian $suite from $mirror failed; the end of $log:"
        tail -n 15 "$log"
        if [ "$result" -eq "$skipped" ]; then
            echo "making Debian $suite from $mirror failed: $(tail -n 3 "$log" | tr '\n' ' ')" \
                >"$not_run"
        fi
        return $result
    fi
    touch "$partial/.orvane-ready"
    mv "$partial" "$root"
    echo "Debian $suite: made in $((SECONDS - start)) s from $mirror into $root;" \
        "$(in_root 60 "$root" tshark --version 2>/dev/null | head -n 1)"
}

pids=()
for suite in "$@"; do
    make_system "$suite" &
    pids+=($!)
done
result=0
for pid in "${pids[@]}"; do
    status=0
    wait "$pid" || status=$?
    if [ "$status" -eq 1 ] || { [ "$status" -ne 0 ] && [ "$result" -eq 0 ]; }; then
        result=$status
    fi
done
exit $result
