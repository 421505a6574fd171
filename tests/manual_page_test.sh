#!/usr/bin/env bash
# The manual page formats without a warning from groff, and documents every option that
# the program offers Wireshark for a channel with every capability (the default virtual
# channel 0), so the page cannot fall behind the configuration list.
#
# Usage: manual_page_test.sh PAGE PROGRAM
set -euo pipefail
page=$1 program=$2

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about $page:" >&2
    echo "$warnings" >&2
    exit 1
fi

text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
mapfile -t offered < <(env -u VORNSIM_CONFIG "$program" --extcap-config --extcap-interface 0 |
    sed -n 's/^arg .*{call=\([^}]*\)}.*/\1/p')
[ "${#offered[@]}" -gt 0 ] || {
    echo "FAIL: the program offered no options" >&2
    exit 1
}
missing=()
for option in "${offered[@]}" --extcap-interfaces --extcap-dlts --extcap-config \
    --extcap-interface --extcap-capture-filter --capture --fifo --help; do
    grep -qE -- "(^|[^-a-z_])$option([^-a-z_]|\$)" <<<"$text" || missing+=("$option")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "FAIL: the manual page does not mention: ${missing[*]}" >&2
    exit 1
fi
echo "manual page formats cleanly and documents all ${#offered[@]} offered options"
