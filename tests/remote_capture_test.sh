#!/usr/bin/env bash
# Remote capture through Wireshark's sshdump, end to end: an sshd of this test's own on
# 127.0.0.1 (its own configuration, a free port, throwaway keys) plays the machine with
# the adapter; sshdump logs in with a key and runs the program there as its remote capture
# command, against a scripted virtual bus; tshark decodes what came through the session.
#
# As root the remote account is a throwaway user with a Bourne shell, removed at the end;
# otherwise it is the user running the test. Either way sshd runs as that account.
#
# Usage: remote_capture_test.sh PROGRAM VIRTUAL_BUS_FOLDER
set -euo pipefail
program=$1
virtualbus_dir=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v tshark >/dev/null || fail "tshark is missing: scripts/install-deps installs it"
[ -x /usr/sbin/sshd ] || fail "sshd is missing: scripts/install-deps installs openssh-server"
extcap_dir=$(tshark -G folders 2>/dev/null | sed -nE 's/^(Global )?Extcap path:[[:space:]]*//p')
sshdump=$extcap_dir/sshdump
[ -x "$sshdump" ] || fail "sshdump is missing: scripts/install-deps installs wireshark-common"

dir=$(mktemp -d /tmp/orvane-remote-XXXXXX)
user=""
created_user=""
sshd_pid=""
# userdel refuses while the account still runs a process: sshd's session processes end
# soon after sshd itself.
cleanup() {
    if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; fi
    if [ -n "$created_user" ]; then
        for _ in $(seq 50); do
            userdel "$created_user" 2>/dev/null && break
            sleep 0.1
        done
        id "$created_user" >/dev/null 2>&1 && echo "FAIL: could not remove user $created_user" >&2
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

# The remote account, and how to run a command as it.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    user="orvremote$$"
    useradd --system --no-create-home --home-dir "$dir/home" --shell /bin/sh "$user"
    created_user=$user
    as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
else
    user=$(id -un)
fi

# The remote side: the program, the virtual bus and a scenario, readable by the account.
remote=$dir/remote
mkdir -p "$dir/home" "$dir/client" "$remote/lib"
cp "$program" "$remote/orvane_can_extcap"
cp "$virtualbus_dir/libvorn.so.1" "$remote/lib/libvorn.so.1"
cat >"$remote/bus.conf" <<'EOF'
channel 0 traffic script
channel 0 frame 0x123 0 2 1000 aabb
channel 0 frame 0x1abcdef0 0x4 8 1010 0102030405060708
channel 0 frame 0x7ff 0x1 0 1020
channel 0 frame 0x18db33f1 0x30004 12 1250 000102030405060708090a0b
channel 0 frame 0x100 0x10000 0 2000
channel 0 end -28
EOF
# What tshark shows for those frames: relative time, frame length, id, length, extended,
# remote, error, bit-rate switch, data.
expected_rows=$(printf '%s\n' \
    $'0.000000000\t16\t291\t2\t0\t0\t0\t\taabb' \
    $'0.010000000\t16\t448585456\t8\t1\t0\t0\t\t0102030405060708' \
    $'0.020000000\t16\t2047\t0\t0\t1\t0\t\t' \
    $'0.250000000\t72\t417018865\t12\t1\t\t\t1\t000102030405060708090a0b' \
    $'1.000000000\t72\t256\t0\t0\t\t\t0\t')

ssh-keygen -q -t ed25519 -N '' -C orvane-test-host -f "$dir/host_key"
ssh-keygen -q -t ed25519 -N '' -C orvane-test-client -f "$dir/client/key"
cp "$dir/client/key.pub" "$dir/authorized_keys"
if [ -n "$created_user" ]; then
    chown "$user" "$dir"
    chown -R "$user" "$dir/home" "$remote" "$dir/host_key" "$dir/authorized_keys"
fi
# dumpcap, even as root, keeps no right to enter other users' folders.
chmod 755 "$dir"

# sshd binds before it goes into the background, so a port in use shows in its status.
start_sshd() {
    local port=$1
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
EOF
    "${as_user[@]}" /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
}
port=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$((20000 + RANDOM % 40000))
    if start_sshd "$candidate"; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "sshd did not start: $(cat "$dir/sshd.log")"
for _ in $(seq 50); do
    [ -s "$dir/sshd.pid" ] && break
    sleep 0.1
done
sshd_pid=$(cat "$dir/sshd.pid")

# sshd passes no environment: the remote command carries the scenario and the library, and
# where a sanitizer build's program writes AddressSanitizer's reports (which fail the test at
# the end; UndefinedBehaviorSanitizer's abort the program at the fault).
run_program="ASAN_OPTIONS=log_path=$remote/sanitizer VORNSIM_CONFIG=$remote/bus.conf LD_LIBRARY_PATH=$remote/lib $remote/orvane_can_extcap --capture --extcap-interface 0"

decoded_rows() {
    tshark -r "$1" -T fields -e frame.time_relative -e frame.len -e can.id -e can.len \
        -e can.flags.xtd -e can.flags.rtr -e can.flags.err -e canfd.flags.brs -e data.data \
        2>"$dir/tshark.err" || fail "tshark cannot read $1 whole: $(cat "$dir/tshark.err")"
}

failures=0
check_rows() {
    local what=$1 file=$2 rows
    rows=$(decoded_rows "$file") || exit 1
    if [ "$rows" != "$expected_rows" ]; then
        echo "FAIL: $what: tshark decoded" >&2
        echo "$rows" >&2
        echo "expected" >&2
        echo "$expected_rows" >&2
        failures=$((failures + 1))
    fi
}

# sshdump on its own, writing the bytes of the session to a file unchanged: the stream
# must be whole, with nothing but pcapng in it. The second form keeps the program's
# standard output (where the log options leave notices) apart from the stream.
forms=(
    "--fifo /dev/stdout"
    "--fifo /dev/fd/3 --log --log_level 4 --logfile $remote/remote.log 3>&1 >/dev/null"
)
for i in "${!forms[@]}"; do
    out=$dir/client/sshdump-$i.pcapng
    timeout --kill-after=5 60 "$sshdump" --extcap-interface sshdump --capture --fifo "$out" \
        --remote-host 127.0.0.1 --remote-port "$port" --remote-username "$user" \
        --sshkey "$dir/client/key" --remote-capture-command-select other \
        --remote-capture-command "$run_program ${forms[$i]}" 2>"$dir/sshdump.err" ||
        fail "sshdump failed with '${forms[$i]}': $(cat "$dir/sshdump.err")"
    check_rows "sshdump with '${forms[$i]}'" "$out"
done
grep -q '^\[INFO\]: Message written to pipe. canfd 1$' "$remote/remote.log" ||
    fail "the remote log shows no capture: $(cat "$remote/remote.log")"

# The analyst's side: tshark runs sshdump with the options docs/installing.md gives.
HOME=$dir/client timeout --kill-after=5 90 tshark -i sshdump \
    -o extcap.sshdump.remotehost:127.0.0.1 \
    -o "extcap.sshdump.remoteport:$port" \
    -o "extcap.sshdump.remoteusername:$user" \
    -o "extcap.sshdump.sshkey:$dir/client/key" \
    -o extcap.sshdump.remotecapturecommandselect:other \
    -o "extcap.sshdump.remotecapturecommand:$run_program --fifo /dev/fd/3 3>&1 >/dev/null" \
    -w "$dir/client/tshark.pcapng" 2>"$dir/tshark-capture.err" ||
    fail "tshark -i sshdump failed: $(cat "$dir/tshark-capture.err")"
check_rows "tshark -i sshdump" "$dir/client/tshark.pcapng"

for report in "$remote"/sanitizer.*; do
    [ -e "$report" ] && fail "the program reported: $(cat "$report")"
done
[ "$failures" -eq 0 ] || exit 1
echo "remote capture through sshdump: frames decoded as expected"
