#!/usr/bin/python3
"""Several buses through tshark: a profile binds a database to each bus (`--bus 0
powertrain.dbc --bus 1 chassis.dbc --bus can0 body.dbc`) and decodes J1939 on every bus
(j1939.dbc). The same identifiers mean other messages on each bus (0x100 is EngineA on
channel 0 and BrakeB on channel 1; 0x300 SteeringC on channel 1 and Doors on can0, and
nothing on channel 0). Frames for every message travel through the virtual bus and the
program on channels 0 and 1 (and, for can0, into a capture that another tool wrote, under
that interface name); J1939's groups with random source addresses, priorities and
destinations. tshark decodes the merged capture of all three (mergecap), and on this
machine also a capture of channels 0 and 1 at once, live and saved; each frame must show
exactly the signals that canmatrix decodes with its bus's database, no signal of another
message, and the nodes of the database in the Source and Destination columns.

Usage: buses.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE | --with-plugin]
(as oracle.py)
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import oracle  # noqa: E402
from orvane_can_signals import j1939  # noqa: E402
from orvane_can_signals.command import convert  # noqa: E402
from orvane_can_signals.databases import load_database  # noqa: E402
from orvane_can_signals.fields import FIELD_PREFIX, field_name  # noqa: E402

DATA = os.path.join(HERE, "data")
BUSES = [("0", "powertrain.dbc"), ("1", "chassis.dbc"), ("can0", "body.dbc")]
EVERY_BUS = ["j1939.dbc"]
# Frames of each bus that no database of that bus (nor of every bus) defines.
FOREIGN = {"0": [0x300], "1": [0x200], "can0": [0x200, 0x100]}
KNOWN_ADDRESSES = [0, 3, 11, 23]  # the J1939 nodes' NmStationAddress in j1939.dbc
SAMPLES = 4
COLUMNS = ["-o", 'gui.column.format:"Source","%s","Destination","%d"']
FIELDS = ["frame.interface_name", "_ws.col.Source", "_ws.col.Destination", "j1939.src_addr",
          "j1939.pgn"]


def database_paths():
    return [os.path.join(DATA, name) for name in EVERY_BUS], [
        (bus, os.path.join(DATA, name)) for bus, name in BUSES]


# ---------------------------------------------------------------------------------------
# The frames of each bus and what each one must show


def j1939_identifier(message, rng):
    """A random source address (a known node's or not), priority and, for PDU1, destination
    for the message's parameter group; and the names its Source and Destination show."""
    source = rng.choice(KNOWN_ADDRESSES + [rng.randrange(254)])
    identifier = (rng.randrange(8) << 26) | (message["id"] << 8) | source
    if j1939.destination_address(identifier) is not None:
        identifier |= rng.choice(KNOWN_ADDRESSES + [255]) << 8
    return identifier


def j1939_nodes(profile, message, identifier):
    """What Source and Destination show for a J1939 frame: the nodes at its addresses where
    the database names them, J1939's address numbers otherwise; both numbers where it names
    neither."""
    names = profile["addresses"].get(message["bus"], {})
    source = j1939.source_address(identifier)
    destination = j1939.destination_address(identifier)
    sender = names.get(source)
    receivers = names.get(destination) if destination is not None else message["receivers"]
    if not sender and not receivers:
        return str(source), str((identifier >> 8) & 0xFF)
    return sender or str(source), receivers or str(destination)


def bus_cases(profile, bus, frames, rng, fd):
    """(message or None, frame, CAN ID word, data, Source, Destination) for one bus: frames
    of every message that decodes there, and of identifiers none decodes there."""
    cases = []
    for message in profile["messages"]:
        if message["bus"] not in (None, bus) or (message["size"] > 8 and not fd):
            continue
        frame = frames[(message["bus"], message["name"])]
        for data in oracle.frames_for(frame, message, rng)[:SAMPLES * 4]:
            if message.get("j1939"):
                identifier = j1939_identifier(message, rng)
                source, destination = j1939_nodes(profile, message, identifier)
                word = identifier | 0x80000000
            else:
                word = message["id"] | (0x80000000 if message["extended"] else 0)
                source, destination = message["sender"], message["receivers"]
            cases.append((message, frame, word, data, source, destination))
    for identifier in FOREIGN[bus]:
        for _ in range(SAMPLES):
            cases.append((None, None, identifier, bytes(rng.getrandbits(8) for _ in range(8)),
                          "", ""))
    rng.shuffle(cases)
    return cases


def frames_by_message(every, bound):
    frames = {}
    for bus, path in [(None, path) for path in every] + bound:
        for frame in load_database(path)[0]:
            frames[(bus, field_name(frame.name))] = frame
    return frames


# ---------------------------------------------------------------------------------------
# Captures: the program's of channels 0 and 1, another tool's of can0, all merged


def scenario(cases_by_channel):
    lines = []
    for channel, cases in cases_by_channel.items():
        lines.append("channel %d traffic script" % channel)
        for time, (_, _, word, data, _, _) in enumerate(cases):
            flags = 0x4 if word & 0x80000000 else 0
            if len(data) > 8:
                flags |= 0x30000
            lines.append("channel %d frame 0x%x 0x%x %d %d %s" %
                         (channel, word & 0x1FFFFFFF, flags, len(data), time, data.hex()))
        lines.append("channel %d end -28" % channel)
    return "\n".join(lines) + "\n"


def program_captures(args, cases_by_channel, folder):
    """Each channel captured by the program on its own, with the interface's name; the
    files."""
    config = os.path.join(folder, "buses.conf")
    with open(config, "w") as out:
        out.write(scenario(cases_by_channel))
    env = dict(os.environ, VORNSIM_CONFIG=config, LD_LIBRARY_PATH=args.bus_lib)
    files = []
    for channel in cases_by_channel:
        output = os.path.join(folder, "channel%d.pcapng" % channel)
        subprocess.run([args.program, "--capture", "--extcap-interface", str(channel),
                        "--pcapng_interface_info", "--fifo", output] +
                       (["--canfd"] if channel == 0 else []),
                       env=env, timeout=300, check=False)
        files.append(output)
    return files


def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def option(code, value):
    return struct.pack("<HH", code, len(value)) + value + b"\0" * (-len(value) % 4)


def other_tool_capture(path, name, cases):
    """A capture as another tool writes one of a SocketCAN interface NAME: link type 227,
    the interface's name, one packet per frame (classic 16 bytes, CAN FD 72)."""
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", 227, 0, 0) + option(2, name.encode()) +
                 option(0, b""))
    for time, (_, _, word, data, _, _) in enumerate(cases, 1):
        fd = len(data) > 8
        packet = struct.pack(">I", word) + bytes([len(data), 0x04 if fd else 0, 0, 0]) + \
            data + b"\0" * ((64 if fd else 8) - len(data))
        stamp = 1765000000_000000 + time
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF,
                                    len(packet), len(packet)) + packet)
    with open(path, "wb") as file:
        file.write(out)
    return path


def merged_capture(files, folder):
    output = os.path.join(folder, "merged.pcapng")
    subprocess.run(["mergecap", "-w", output] + files, check=True, timeout=60)
    return output


def live_capture(args, world, cases_by_channel, folder, profile_fields):
    """Channels 0 and 1 at once, captured by tshark through the program in an extcap folder
    of tshark's user: decoded live with the profile, and saved. (rows, saved file)"""
    config = os.path.join(world.inside, "live.conf")
    with open(config, "w") as out:
        out.write(scenario(cases_by_channel))
    extcap = os.path.join(world.inside, "extcap")
    os.makedirs(extcap, exist_ok=True)
    program = os.path.join(extcap, "orvane_can_extcap")
    subprocess.run(["cp", args.program, program], check=True)
    lib = os.path.join(world.inside, "lib")
    os.makedirs(lib, exist_ok=True)
    subprocess.run(["cp", "-L", os.path.join(args.bus_lib, "libvorn.so.1"), lib], check=True)
    world.make_readable(extcap)
    world.make_readable(lib)
    os.chmod(program, 0o755)
    os.chmod(config, 0o644)
    env = ["WIRESHARK_EXTCAP_DIR=" + extcap, "LD_LIBRARY_PATH=" + lib, "VORNSIM_CONFIG=" + config]
    listing = world.run(["env"] + env + ["tshark", "-D"]).stdout
    indexes = {line.split(". ", 1)[1].split(" ")[0]: line.split(".")[0]
               for line in listing.splitlines() if " (Virtual CAN" in line}
    saved = world.path + "/live.pcapng"
    arguments = ["-i", indexes["0"], "-i", indexes["1"], "-o", "extcap.0.canfd:true",
                 "-o", "extcap.0.pcapng_interface_info:true",
                 "-o", "extcap.1.pcapng_interface_info:true"]
    world.run(["env"] + env + ["tshark"] + arguments + ["-a", "duration:20", "-w", saved])
    decoded = world.run(["env"] + env + ["tshark", "-C", world.profile] + arguments +
                        ["-a", "duration:20", "-T", "fields", "-E", "separator=\t",
                         "-E", "occurrence=f"] + COLUMNS +
                        [part for field in FIELDS + profile_fields for part in ("-e", field)])
    rows = [line.split("\t") for line in decoded.stdout.splitlines()]
    copy = os.path.join(folder, "live.pcapng")
    shutil.copy(os.path.join(world.inside, "live.pcapng"), copy)
    return rows, copy


# ---------------------------------------------------------------------------------------
# The comparison


def decoded_rows(world, path, profile_fields):
    result = world.tshark(["-C", world.profile, "-r", world.put(path), "-T", "fields",
                           "-E", "separator=\t", "-E", "occurrence=f"] + COLUMNS +
                          [part for field in FIELDS + profile_fields for part in ("-e", field)])
    if result.returncode != 0:
        raise RuntimeError("tshark failed: " + result.stderr)
    return [line.split("\t") for line in result.stdout.splitlines()]


def row_faults(case, row, columns, where):
    """What is wrong with one frame's decoding: its message's signals as canmatrix has them,
    every other message's signal absent, its nodes, and J1939's PGN and source address."""
    message, frame, word, data, source, destination = case
    faults = []
    expected = oracle.expected_values(frame, data) if frame else {}
    values = dict(zip(columns, row[len(FIELDS):]))
    for (owner, label, field), printed in values.items():
        if message is not None and owner == message["name"] and label in expected:
            good = oracle.same_value(printed, expected[label])
        else:
            good = printed == ""
        if not good:
            faults.append("%s: frame %08X %s: %s is %r, canmatrix %s" %
                          (where, word, data.hex(), field, printed,
                           expected.get(label, "(absent)") if message and
                           owner == message["name"] else "(another message's: absent)"))
    if (row[1], row[2]) != (source, destination):
        faults.append("%s: frame %08X: Source and Destination %r, not %r" %
                      (where, word, (row[1], row[2]), (source, destination)))
    if message is not None and message.get("j1939") and (
            row[3], row[4]) != (str(word & 0xFF), str(message["id"])):
        faults.append("%s: frame %08X: J1939 source address and PGN %r" %
                      (where, word, (row[3], row[4])))
    return faults


def compare(rows, cases_by_bus, columns, where):
    """Each bus's rows, in order, against that bus's cases."""
    by_bus = {}
    for row in rows:
        by_bus.setdefault(signals_bus(row[0]), []).append(row)
    faults, values = [], 0
    for bus, cases in cases_by_bus.items():
        got = by_bus.get(bus, [])
        if len(got) != len(cases):
            faults.append("%s: bus %s: tshark printed %d frames, %d were sent" %
                          (where, bus, len(got), len(cases)))
            continue
        for case, row in zip(cases, got):
            faults.extend(row_faults(case, row, columns, where))
            values += len(columns)
    return faults, values


def signals_bus(interface_name):
    """The bus an interface name carries, as the decoders read it."""
    head = interface_name.split(" - ", 1)[0]
    return str(int(head)) if head.isdigit() else interface_name


def check(args, world):
    every, bound = database_paths()
    profile = convert(every, bound)
    world.write_profile(every, bound)
    frames = frames_by_message(every, bound)
    rng = random.Random(23)
    cases = {bus: bus_cases(profile, bus, frames, rng, fd=bus != "1") for bus, _ in BUSES}
    columns = [(m["name"], r["label"], "%s.%s.%s" % (FIELD_PREFIX, m["name"], r["name"]))
               for m in profile["messages"] for r in m["signals"]]
    fields = [field for _, _, field in columns]
    faults, compared = [], 0
    with tempfile.TemporaryDirectory() as folder:
        files = program_captures(args, {0: cases["0"], 1: cases["1"]}, folder)
        files.append(other_tool_capture(os.path.join(folder, "can0.pcapng"), "can0",
                                        cases["can0"]))
        merged = merged_capture(files, folder)
        more, values = compare(decoded_rows(world, merged, fields), cases, columns, "merged")
        faults += more
        compared += values
        if world.root == "/":
            live_rows, saved = live_capture(args, world, {0: cases["0"], 1: cases["1"]},
                                            folder, fields)
            two = {bus: cases[bus] for bus in ("0", "1")}
            for where, rows in (("live", live_rows),
                                ("saved live", decoded_rows(world, saved, fields))):
                more, values = compare(rows, two, columns, where)
                faults += more
                compared += values
    print("%d buses, %d frames, %d signal values compared: %d faults" %
          (len(BUSES), sum(len(c) for c in cases.values()), compared, len(faults)))
    for fault in faults[:30]:
        print("FAULT: " + fault)
    return 1 if faults or not compared else 0


if __name__ == "__main__":
    sys.exit(oracle.check_main(sys.argv[1:], check))
