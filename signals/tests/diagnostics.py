#!/usr/bin/python3
"""A diagnostic session through tshark: the recording tests/data/uds_session.log (a tester
on 0x7E0, the engine controller on 0x7E8, an OBD-II request on 0x7DF, and the controller's
periodic Engine message) is replayed by the virtual bus and captured by the program. The
profile comes from diagnostics.dbc, which marks 0x7E0 and 0x7E8 as diagnostic request and
response, and `--diagnostics 7DF`. tshark must then show, with no Decode As by hand, each
ISO-TP transfer's service where its last frame completes it (the service, request or reply,
the data identifier read, a negative response's service and code), OBD-II for the services
below 0x10 where the release hands them to it (4.4 and later; 4.0 shows them as UDS), and
the Engine message's signals as canmatrix decodes them; the default profile shows no UDS.

Usage: diagnostics.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE |
--with-plugin] (as oracle.py)
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import oracle  # noqa: E402
from orvane_can_signals.databases import load_database  # noqa: E402

DATABASE = os.path.join(HERE, "data", "diagnostics.dbc")
SESSION = os.path.join(HERE, "..", "..", "tests", "data", "uds_session.log")
OPTIONS = ["--diagnostics", "7DF"]
FIELDS = ["can.id", "uds.sid", "uds.reply", "uds.rdbi.data_identifier", "uds.err.sid",
          "uds.err.code", "obd-ii.mode", "can_signals.Engine.EngineSpeed",
          "can_signals.Engine.Counter"]


def recorded_frames(path=SESSION):
    """(identifier, data) of each line of a candump log."""
    frames = []
    with open(path) as log:
        for line in log:
            ident, data = line.split()[2].split("#")
            frames.append((int(ident, 16), bytes.fromhex(data)))
    return frames


def completed_units(frames):
    """For each frame, the ISO-TP unit (service data) that it completes, or None: a single
    frame completes its own; a first frame opens a unit that its consecutive frames fill."""
    open_units, done = {}, []
    for ident, data in frames:
        kind = data[0] >> 4
        unit = None
        if ident == 0x0A0 or kind == 3:  # not diagnostic; a flow control
            pass
        elif kind == 0:
            unit = data[1:1 + data[0]]
        elif kind == 1:
            open_units[ident] = [((data[0] & 0xF) << 8) | data[1], data[2:]]
        elif kind == 2 and ident in open_units:
            length, sofar = open_units[ident]
            sofar += data[1:]
            open_units[ident][1] = sofar
            if len(sofar) >= length:
                unit = sofar[:length]
                del open_units[ident]
        done.append(unit)
    return done


def expected_row(unit, with_obd):
    """What tshark prints for FIELDS[1:7] of a frame that completes UNIT."""
    if unit is None:
        return [""] * 6
    service = unit[0]
    if service & 0xBF < 0x10:
        if with_obd:
            return ["", "", "", "", "", "0x%02x" % (service & 0x3F)]
        return ["0x%02x" % (service & 0xBF), "0x%02x" % (service >> 6 & 1), "", "", "", ""]
    row = ["0x%02x" % (service & 0xBF), "0x%02x" % (service >> 6 & 1), "", "", "", ""]
    if service == 0x7F:
        row[3:5] = ["0x%02x" % unit[1], "0x%02x" % unit[2]]
    elif service & 0xBF == 0x22:
        row[2] = "0x%04x" % ((unit[1] << 8) | unit[2])
    return row


def packets_in(path):
    """How many Enhanced Packet Blocks the pcapng file at PATH holds so far."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except FileNotFoundError:
        return 0
    count, offset = 0, 0
    while offset + 8 <= len(data):
        kind, length = struct.unpack_from("<II", data, offset)
        if length < 12 or offset + length > len(data):
            break
        count += kind == 6
        offset += length
    return count


def capture_session(args, folder, count):
    """The recording replayed by the virtual bus, captured by the program until the file
    holds all COUNT frames."""
    config = os.path.join(folder, "session.conf")
    with open(config, "w") as out:
        out.write('channel 0 traffic replay "%s" fast\n' % os.path.abspath(SESSION))
    output = os.path.join(folder, "session.pcapng")
    env = dict(os.environ, VORNSIM_CONFIG=config, LD_LIBRARY_PATH=args.bus_lib)
    program = subprocess.Popen([args.program, "--capture", "--extcap-interface", "0",
                                "--pcapng_interface_info", "--timestamp_resolution", "6",
                                "--fifo", output], env=env)
    deadline = time.monotonic() + 60
    while packets_in(output) < count and time.monotonic() < deadline:
        time.sleep(0.1)
    program.terminate()
    program.wait(timeout=30)
    return output


def session_faults(world, path, frames, in_profile=True):
    arguments = (["-C", world.profile] if in_profile else []) + [
        "-r", world.put(path), "-T", "fields", "-E", "separator=\t", "-E", "occurrence=f"]
    result = world.tshark(arguments + [part for field in FIELDS for part in ("-e", field)])
    rows = [line.split("\t") for line in result.stdout.splitlines()]
    if len(rows) != len(frames):
        return ["tshark printed %d frames, %d were recorded: %s" %
                (len(rows), len(frames), result.stderr[-500:])]
    with_obd = not world.version().startswith("TShark (Wireshark) 4.0.")
    engine = next(frame for frame in load_database(DATABASE)[0]
                  if frame.name == "Engine")
    faults = []
    for number, ((ident, data), unit, row) in enumerate(
            zip(frames, completed_units(frames), rows), 1):
        want = expected_row(unit, with_obd) if in_profile else [""] * 6
        if ident == 0x0A0 and in_profile:
            decoded = oracle.expected_values(engine, data)
            good = all(oracle.same_value(printed, decoded[name])
                       for printed, name in zip(row[7:9], ("EngineSpeed", "Counter")))
        else:
            good = row[7:9] == ["", ""]
        if row[1:7] != want or not good:
            faults.append("frame %d (%03X#%s): %r, not %r%s" % (
                number, ident, data.hex(), row[1:], want,
                "" if good else " and the Engine signals of canmatrix"))
    return faults


def check(args, world):
    frames = recorded_frames()
    output = world.write_profile([DATABASE], options=OPTIONS)
    faults = []
    if not re.search(r"^Diagnostics: ISO-TP and UDS on 0x7DF-0x7E0, 0x7E8$", output, re.M):
        faults.append("the command does not say which identifiers are diagnostic:\n" + output)
    with tempfile.TemporaryDirectory() as folder:
        path = capture_session(args, folder, len(frames))
        faults += session_faults(world, path, frames)
        faults += ["default profile: " + fault
                   for fault in session_faults(world, path, frames, in_profile=False)]
    units = sum(unit is not None for unit in completed_units(frames))
    print("%d frames, %d diagnostic transfers compared: %d faults" %
          (len(frames), units, len(faults)))
    for fault in faults[:30]:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(oracle.check_main(sys.argv[1:], check))
