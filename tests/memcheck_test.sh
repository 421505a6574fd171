#!/usr/bin/env bash
# The built program under valgrind's memcheck, as Wireshark runs it, against the virtual bus:
# no invalid read or write, no use of an uninitialised value and no definite or indirect
# leak, in any run. memcheck's own exit status (99) marks a run with errors; the program's
# own status must still be what it is without valgrind.
#
# Usage: memcheck_test.sh discovery|capture VALGRIND PROGRAM VIRTUAL_BUS_FOLDER
set -euo pipefail
mode=$1 valgrind=$2 program=$3 virtualbus_dir=$4

dir=$(mktemp -d /tmp/orvane-memcheck-XXXXXX)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/support/expect.sh"

# Runs the program under memcheck with the scenario $dir/bus.conf; the memcheck report goes
# to $dir/memcheck.log. Usage: checked WHAT EXPECTED_STATUS ARGUMENT...
checked() {
    local what=$1 expected=$2 status=0
    shift 2
    rm -f "$dir/memcheck.log"
    LD_LIBRARY_PATH=$virtualbus_dir VORNSIM_CONFIG=$dir/bus.conf \
        timeout --kill-after=5 120 "$valgrind" --tool=memcheck --error-exitcode=99 \
        --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --track-origins=yes --log-file="$dir/memcheck.log" \
        "$program" "$@" >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
    if [ "$status" -eq 99 ]; then
        fail "$what: memcheck found errors:"$'\n'"$(cat "$dir/memcheck.log")"
    elif [ "$status" -ne "$expected" ]; then
        fail "$what: exit status $status, expected $expected:"$'\n'"$(cat "$dir/err.txt")"$'\n'"$(cat "$dir/memcheck.log")"
    elif ! grep -q 'ERROR SUMMARY: 0 errors' "$dir/memcheck.log"; then
        fail "$what: memcheck did not report a clean run:"$'\n'"$(cat "$dir/memcheck.log")"
    fi
}

log=(--log --log_level 4 --logfile "$dir/run.log")
case $mode in
discovery)
    cat >"$dir/bus.conf" <<'EOF'
channels 2
channel 0 description "Bench FD"
channel 0 serial 5000000000
channel 1 description "Bench classic"
channel 1 chan_no_on_card 1
EOF
    checked "--extcap-interfaces" 0 --extcap-interfaces "${log[@]}"
    grep -q '^interface {value=1}{display=Bench classic' "$dir/out.txt" ||
        fail "--extcap-interfaces listed no channel 1: $(cat "$dir/out.txt")"
    checked "--extcap-dlts" 0 --extcap-dlts --extcap-interface 0 "${log[@]}"
    grep -q '^dlt {number=227}' "$dir/out.txt" ||
        fail "--extcap-dlts gave no link type: $(cat "$dir/out.txt")"
    checked "--extcap-config" 0 --extcap-config --extcap-interface 0 "${log[@]}"
    grep -q '^arg {number=100}{call=--bitrate}' "$dir/out.txt" ||
        fail "--extcap-config gave no option: $(cat "$dir/out.txt")"
    ;;
capture)
    # Scripted frames of every kind on channel 0, a flood on channel 1; each capture ends
    # when its reads do, with the program's status for a failed read (255).
    cat >"$dir/bus.conf" <<'EOF'
channels 2
channel 0 traffic script
channel 0 frame 0x123 0 2 1000 aabb
channel 0 frame 0x1abcdef0 0x4 8 1010 0102030405060708
channel 0 frame 0x7ff 0x1 0 1020
channel 0 frame 0x4 0x20 8 1030 0000000000000000
channel 0 frame 0x18db33f1 0x30004 12 1250 000102030405060708090a0b
channel 0 frame 0x55 0x30000 64 3000 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f
channel 0 end -28
channel 1 traffic flood 2000 mix
EOF
    # Channel 0 as CAN FD with the interface's data recorded, channel 1 as classic CAN with
    # time stamps in microseconds.
    options=("--canfd --pcapng_interface_info" "--timestamp_resolution 6")
    for channel in 0 1; do
        rm -f "$dir/capture.pcapng" "$dir/run.log"
        # shellcheck disable=SC2086 # the options are words
        checked "capture on channel $channel" 255 --capture --extcap-interface "$channel" \
            --fifo "$dir/capture.pcapng" ${options[$channel]} "${log[@]}"
        grep -q 'Message written to pipe' "$dir/run.log" ||
            fail "capture on channel $channel wrote no frame: $(cat "$dir/run.log")"
    done
    ;;
*)
    echo "usage: $0 discovery|capture VALGRIND PROGRAM VIRTUAL_BUS_FOLDER" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "memcheck: no error in the $mode runs"
