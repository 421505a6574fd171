#!/usr/bin/python3
"""tshark decodes the error frames of a capture that the program made of a scripted virtual
bus: each class as Wireshark's SocketCAN dissector decodes it, and the error counters
(class 0x200) as the fields of can_error_counters.lua, in display filters, -T fields, the
packet details and an I/O graph's statistic, in the default and a fresh profile; every other
frame exactly as without the dissector, and the signals of orvane-can-signals' profile
too. Frames made by hand that are almost error frames with counters are left alone.

With --plugin, the compiled plugin decodes (the Lua dissector is installed beside it, and
steps aside): everything as above, and every line of the packet details, of the PDML and of
the fields' and protocol's descriptions as the Lua dissector alone gives them; the plugin
also leaves alone a frame of another link type that holds an error frame's bytes.

Usage: decode_test.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE]
  --root /        tshark of this machine (the default)
  --root SYSTEM   tshark of a Debian system (chroot), e.g. build/debian-systems/sid
  --plugin FILE   the compiled plugin for this machine's tshark; in a Debian system one is
                  built there (FILE is then not read)
Exit status 0 all as expected, 1 a fault (each printed), 77 NOT RUN.
"""

import argparse
import difflib
import os
import re
import struct
import sys
import tempfile

from world import World, add_arguments, built_plugin, capture, not_run, use_plugin

HERE = os.path.dirname(os.path.abspath(__file__))
DISSECTOR = os.path.join(HERE, "..", "can_error_counters.lua")
SIGNALS = os.path.join(HERE, "..", "..", "signals")

ERROR_FRAME = 0x20  # the library's frame flags
EXTENDED, REMOTE, CANFD = 0x4, 0x1, 0x10000
STEP_MS = 100       # the frames' receive times lie this far apart

# The frames of the bus, one per case: what it is, the identifier (for an error frame its
# class bits), the library's flags, the data bytes (data[6] the transmit and data[7] the
# receive error counter), Wireshark's own fields that are set, and the counters' fields
# (TEC, REC, error state), None where the frame has no counters.
CASES = [
    ("receive warning", 0x204, ERROR_FRAME, "0004000000000060",
     ["can.err.ctrl", "can.err.ctrl.rx_warning"], (0, 96, "error warning")),
    ("transmit warning", 0x204, ERROR_FRAME, "0008000000006403",
     ["can.err.ctrl", "can.err.ctrl.tx_warning"], (100, 3, "error warning")),
    ("receive passive", 0x204, ERROR_FRAME, "0010000000000083",
     ["can.err.ctrl", "can.err.ctrl.rx_passive"], (0, 131, "error passive")),
    ("transmit passive", 0x204, ERROR_FRAME, "0020000000008000",
     ["can.err.ctrl", "can.err.ctrl.tx_passive"], (128, 0, "error passive")),
    ("back to error active", 0x204, ERROR_FRAME, "0040000000005f00",
     ["can.err.ctrl", "can.err.ctrl.active"], (95, 0, "error active")),
    ("receive overflow, no counters", 0x004, ERROR_FRAME, "0001000000000000",
     ["can.err.ctrl", "can.err.ctrl.rx_overflow"], None),
    ("stuff error", 0x288, ERROR_FRAME, "0000040000000800",
     ["can.err.prot", "can.err.buserror", "can.err.prot.type.stuff"], (8, 0, "error active")),
    ("form error", 0x288, ERROR_FRAME, "0000020000001000",
     ["can.err.prot", "can.err.buserror", "can.err.prot.type.form"], (16, 0, "error active")),
    ("bit 0 error", 0x288, ERROR_FRAME, "0000080000001800",
     ["can.err.prot", "can.err.buserror", "can.err.prot.type.bit0"], (24, 0, "error active")),
    ("bit 1 error", 0x288, ERROR_FRAME, "0000100000000001",
     ["can.err.prot", "can.err.buserror", "can.err.prot.type.bit1"], (0, 1, "error active")),
    ("CRC error (in the CRC sequence)", 0x288, ERROR_FRAME, "0000000800000009",
     ["can.err.prot", "can.err.buserror"], (0, 9, "error active")),
    ("stuff error, no counters", 0x088, ERROR_FRAME, "0000040000000000",
     ["can.err.prot", "can.err.buserror", "can.err.prot.type.stuff"], None),
    ("bus off", 0x240, ERROR_FRAME, "000000000000ff00", ["can.err.busoff"], (255, 0, "bus off")),
    ("bus off, no counters", 0x040, ERROR_FRAME, "0000000000000000", ["can.err.busoff"], None),
    ("restarted after bus off", 0x300, ERROR_FRAME, "0000000000000000",
     ["can.err.restarted"], (0, 0, "error active")),
    ("counters alone, receive 127", 0x200, ERROR_FRAME, "000000000000007f", [],
     (0, 127, "error warning")),
    ("counters alone, both at the warning limit", 0x200, ERROR_FRAME, "0000000000006060", [],
     (96, 96, "error warning")),
    # Frames that are no error frames, with bytes an error frame with counters would have.
    ("data frame 0x200", 0x200, 0, "0004000000000083", [], None),
    ("extended data frame 0x204", 0x204, EXTENDED, "0010000000000083", ["can.flags.xtd"], None),
    ("remote request 0x204", 0x204, REMOTE, "", ["can.flags.rtr"], None),
    ("CAN FD frame 0x204", 0x204, CANFD, "0010000000000083", [], None),
    # A message of orvane-can-signals' profile for the virtual bus (Engine, 0x0A0).
    ("engine message", 0x0A0, 0, "2003c8321e0a0055", [], None),
]
ENGINE_SPEED = "can_signals.Engine.EngineSpeed"
OURS = ["can_error_counters.tec", "can_error_counters.rec", "can_error_counters.state"]
WIRESHARKS = sorted({field for case in CASES for field in case[4]} | {
    "can.err.ctrl.rx_warning", "can.err.prot.type.stuff", "can.err.prot.location",
    "can.err.reserved", "can.err.ctrl_specific", "can.len", "frame.protocols"})


# Frames made by hand, none of which the program writes: what it is, its bytes (the CAN ID word
# in big-endian order, the length, the CAN FD flags, two reserved bytes, the 8 data bytes),
# the length the frame had on the wire where the capture cut it short, the counters' fields
# (None where there are none). The last one holds an error frame's bytes in a packet of another
# link type (LINKTYPE_USER0): the plugin, which knows the link type, leaves it alone; the Lua
# dissector, which cannot learn it, takes the bytes for SocketCAN.
OTHER_LINK_TYPE = "an error frame's bytes, another link type"
COUNTERS_BYTES = "2000020408000000" "0010000000000083"
EDGES = [
    ("error frame with counters", COUNTERS_BYTES, None, (0, 131, "error passive")),
    ("bus off with counters", "2000024008000000" "000000000000ff00", None, (255, 0, "bus off")),
    ("CAN FD flag", "2000020408040000" "0010000000000083", None, None),
    ("a reserved byte set", "2000020408000100" "0010000000000083", None, None),
    ("a length code beyond 8", "2000020408000009" "0010000000000083", None, None),
    ("length 7", "2000020407000000" "0010000000000083", None, None),
    ("cut short by the snapshot length", COUNTERS_BYTES[:30], 16, None),
    ("longer than a classic frame on the wire", COUNTERS_BYTES, 20, None),
    ("counters class, no error flag", "0000020408000000" "0010000000000083", None, None),
    ("error flag, no counters class", "2000000408000000" "0010000000000083", None, None),
    (OTHER_LINK_TYPE, COUNTERS_BYTES, None, None),
]
LINKTYPE_CAN_SOCKETCAN, LINKTYPE_USER0 = 227, 147


def pcapng_block(kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def edges_capture(path):
    """EDGES as a pcapng file: interface 0 SocketCAN, interface 1 LINKTYPE_USER0."""
    blocks = [pcapng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))]
    for link_type in (LINKTYPE_CAN_SOCKETCAN, LINKTYPE_USER0):
        blocks.append(pcapng_block(1, struct.pack("<HHI", link_type, 0, 0)))
    for number, (name, data, wire_length, _) in enumerate(EDGES):
        packet = bytes.fromhex(data)
        interface = 1 if name == OTHER_LINK_TYPE else 0
        micros = 1700000000000000 + number * STEP_MS * 1000
        blocks.append(pcapng_block(6, struct.pack(
            "<IIIII", interface, micros >> 32, micros & 0xFFFFFFFF, len(packet),
            wire_length or len(packet)) + packet))
    with open(path, "wb") as out:
        out.write(b"".join(blocks))
    return path


def scenario():
    lines = ["channel 0 traffic script"]
    for number, (_, ident, flags, data, _, _) in enumerate(CASES):
        length = len(data) // 2 if data else 8
        lines.append("channel 0 frame 0x%x 0x%x %d %d %s" %
                     (ident, flags, length, number * STEP_MS, data))
    lines.append("channel 0 end -28")
    return "\n".join(lines) + "\n"


class Checks:
    """The faults found, each with what was expected and what tshark gave."""

    def __init__(self, world):
        self.world = world
        self.faults = []

    def expect(self, what, actual, expected):
        if actual != expected:
            self.faults.append("%s: %r, expected %r" % (what, actual, expected))

    def tshark(self, arguments):
        result = self.world.tshark(arguments)
        noise = [line for line in result.stderr.splitlines()
                 if line.strip() and "Running as user" not in line]
        if result.returncode != 0 or noise:
            self.faults.append("tshark %s: status %d: %s" %
                               (" ".join(arguments), result.returncode, "\n".join(noise)))
        return result.stdout


def fields(checks, capture_path, names, profile=None):
    """Per frame, the values tshark prints for NAMES; true booleans as 1 (4.0 prints 1,
    4.4 and 4.6 True)."""
    arguments = (["-C", profile] if profile else []) + ["-r", capture_path, "-T", "fields",
                                                       "-E", "occurrence=f"]
    for name in names:
        arguments += ["-e", name]
    rows = [line.split("\t") for line in checks.tshark(arguments).splitlines()]
    return [["1" if value == "True" else "0" if value == "False" else value for value in row]
            for row in rows]


def frames_where(checks, capture_path, display_filter):
    out = checks.tshark(["-r", capture_path, "-Y", display_filter, "-T", "fields",
                         "-e", "frame.number"])
    return [int(number) for number in out.split()]


def check_fields(checks, capture_path, plain):
    """Each frame's counters, and Wireshark's own fields as they are without the dissector,
    in the default and in a fresh profile."""
    for profile in (None, "fresh"):
        rows = fields(checks, capture_path, OURS + WIRESHARKS, profile)
        checks.expect("frames (profile %s)" % profile, len(rows), len(CASES))
        for (name, _, _, _, set_fields, counters), row in zip(CASES, rows):
            expected = ["", "", ""] if counters is None else [str(v) for v in counters]
            checks.expect("counters of the %s (profile %s)" % (name, profile), row[:3],
                          expected)
            for field in set_fields:
                checks.expect("%s of the %s" % (field, name),
                              row[3 + WIRESHARKS.index(field)], "1")
        checks.expect("Wireshark's own fields beside the dissector (profile %s)" % profile,
                      [row[3:] for row in rows], plain)


def check_filters(checks, capture_path):
    """Display filters on the counters select exactly the frames whose counters say so."""
    def numbers(keep):
        return [n + 1 for n, case in enumerate(CASES) if case[5] is not None and keep(*case[5])]
    for display_filter, keep in [
            ("can_error_counters", lambda tec, rec, state: True),
            ("can_error_counters.rec > 127", lambda tec, rec, state: rec > 127),
            ("can_error_counters.tec >= 96 && can_error_counters.tec < 128",
             lambda tec, rec, state: 96 <= tec < 128),
            ('can_error_counters.state == "error warning"',
             lambda tec, rec, state: state == "error warning"),
            ('can_error_counters.state == "bus off"', lambda tec, rec, state: state == "bus off"),
            ("can.flags.err == 1 && !can_error_counters", None)]:
        if keep is None:
            expected = [n + 1 for n, case in enumerate(CASES)
                        if case[2] == ERROR_FRAME and case[5] is None]
        else:
            expected = numbers(keep)
        checks.expect("frames of -Y '%s'" % display_filter,
                      frames_where(checks, capture_path, display_filter), expected)
    checks.expect("malformed frames", frames_where(checks, capture_path, "_ws.malformed"), [])


def added_lines(before, after):
    """The lines AFTER holds beyond BEFORE, in blocks, when it holds BEFORE whole; None
    otherwise."""
    blocks = []
    matcher = difflib.SequenceMatcher(None, before, after, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        if tag != "insert":
            return None
        blocks.append(after[j1:j2])
    return blocks


def check_details_and_summary(checks, capture_path, plain_world):
    """The packet details hold, beyond what they hold without the dissector, one block for
    each frame with counters; the summary lines differ only there, by the counters at the
    end of the Info column."""
    plain = Checks(plain_world)
    with_counters = [case for case in CASES if case[5] is not None]
    blocks = added_lines(plain.tshark(["-r", capture_path, "-V"]).splitlines(),
                         checks.tshark(["-r", capture_path, "-V"]).splitlines())
    expected = [["CAN error counters, TEC %d, REC %d, %s" % counters,
                 "    Transmit error counter (TEC): %d" % counters[0],
                 "    Receive error counter (REC): %d" % counters[1],
                 "    [Error state: %s]" % counters[2]]
                for _, _, _, _, _, counters in with_counters]
    checks.expect("what the dissector adds to the packet details", blocks, expected)
    before = plain.tshark(["-r", capture_path]).splitlines()
    after = checks.tshark(["-r", capture_path]).splitlines()
    checks.faults += plain.faults
    checks.expect("summary lines", len(after), len(before))
    for case, line, plain_line in zip(CASES, after, before):
        counters = case[5]
        tail = "" if counters is None else " (TEC %d, REC %d, %s)" % counters
        checks.expect("summary line of the %s" % case[0], line, plain_line + tail)


def check_io_graph(checks, capture_path):
    """The receive error counter over time, as an I/O graph's MAX(can_error_counters.rec)
    computes it: tshark's io,stat with one interval per frame."""
    out = checks.tshark(["-r", capture_path, "-q", "-z",
                         "io,stat,%g,MAX(can_error_counters.rec)can_error_counters.rec" %
                         (STEP_MS / 1000)])
    rows = re.findall(r"^\|\s*[\d.]+\s*<>\s*(?:[\d.]+|Dur)\s*\|\s*(\d+)\s*\|", out, re.M)
    expected = [str(case[5][1]) if case[5] else "0" for case in CASES]
    # A frame at the very end of the capture opens an interval that 4.0 leaves out.
    checks.expect("MAX(can_error_counters.rec) per interval", rows, expected[:max(
        len(rows), len(expected) - 1)])


def check_signals(checks, capture_path, plain_world, signals_command):
    """orvane-can-signals' profile decodes its message as it does without the dissector."""
    values = []
    for world in (plain_world, checks.world):
        world.put(os.path.join(SIGNALS, "orvane_can_signals"))  # the command's modules
        result = world.run(["/usr/bin/python3", world.put(signals_command), "--profile",
                            "signals", world.put(os.path.join(SIGNALS, "virtualbus.dbc"))])
        if result.returncode != 0:
            checks.faults.append("orvane-can-signals: " + result.stdout + result.stderr)
            return
        values.append(fields(Checks(world), capture_path, [ENGINE_SPEED], "signals"))
    engine = [n for n, case in enumerate(CASES) if case[0] == "engine message"][0]
    checks.expect("engine speed with the dissector", values[1], values[0])
    if not values[0][engine][0]:
        checks.faults.append("the signals' profile decodes no engine speed: %r" % values[0])


def check_edges(checks, edges_path, by_plugin):
    """The frames made by hand: counters where they are, nothing added to any other."""
    rows = fields(checks, edges_path, OURS)
    checks.expect("frames made by hand", len(rows), len(EDGES))
    for (name, _, _, counters), row in zip(EDGES, rows):
        if name == OTHER_LINK_TYPE and not by_plugin:
            counters = EDGES[0][3]  # the Lua dissector's guess
        expected = ["", "", ""] if counters is None else [str(v) for v in counters]
        checks.expect("counters of the frame made by hand: %s" % name, row, expected)


def without_lua_machinery(pdml):
    """The lines of PDML but the hidden item that Wireshark adds to every packet whenever a
    Lua dissector runs (protocol "fake-field-wrapper", field _ws.lua.fake): Lua's own, no
    field of the dissector's."""
    kept, skip = [], 0
    for line in pdml:
        if line.strip() == '<proto name="fake-field-wrapper">':
            skip = 3
        if skip:
            skip -= 1
        else:
            kept.append(line)
    return kept


def decoding(checks, capture_path):
    """All that tshark says of the frames of CAPTURE_PATH: the summary lines, the packet
    details and the PDML (without its first lines, which name the time of the run and the
    file, and without Lua's own hidden item)."""
    pdml = without_lua_machinery(checks.tshark(["-r", capture_path, "-T", "pdml"]).splitlines())
    return {"summary lines": checks.tshark(["-r", capture_path]).splitlines(),
            "packet details": checks.tshark(["-r", capture_path, "-V"]).splitlines(),
            "PDML": [line for line in pdml if not line.startswith(("<?xml", "<pdml"))]}


def descriptions(checks):
    """The lines of `tshark -G fields` and `-G protocols` that describe the counters'
    protocol and fields: names, types, labels, bases and blurbs."""
    return [line for kind in ("fields", "protocols")
            for line in checks.tshark(["-G", kind]).splitlines()
            if "\tcan_error_counters" in line]


def check_same_as_lua(checks, root, captures):
    """The compiled plugin's fields and its decoding of each capture, line for line the Lua
    dissector's (the frame of another link type, which only the Lua dissector decodes, left
    out)."""
    lua = World(root)
    try:
        lua.install_lua(DISSECTOR)
        lua_checks = Checks(lua)
        by_lua = descriptions(lua_checks)
        checks.expect("the fields and the protocol, by the plugin and by Lua",
                      descriptions(checks), by_lua)
        checks.expect("fields and protocol lines by Lua", len(by_lua), 5)
        for name, path in captures:
            by_plugin = decoding(checks, checks.world.put(path))
            by_lua = decoding(lua_checks, lua.put(path))
            for what in by_lua:
                plugin_lines, lua_lines = by_plugin[what], by_lua[what]
                if name == "frames made by hand" and what == "summary lines":
                    plugin_lines, lua_lines = plugin_lines[:-1], lua_lines[:-1]
                if what in ("packet details", "PDML") and name == "frames made by hand":
                    plugin_lines = until_frame(plugin_lines, len(EDGES))
                    lua_lines = until_frame(lua_lines, len(EDGES))
                if plugin_lines != lua_lines:
                    diff = difflib.unified_diff(lua_lines, plugin_lines, "Lua", "plugin",
                                                lineterm="", n=1)
                    checks.faults.append("%s of the %s, by the plugin unlike by Lua:\n%s" %
                                         (what, name, "\n".join(list(diff)[:40])))
                if not lua_lines:
                    checks.faults.append("%s of the %s: none" % (what, name))
        checks.faults += lua_checks.faults
    finally:
        lua.close()


def until_frame(lines, number):
    """LINES (packet details or PDML) up to the start of frame NUMBER."""
    for k, line in enumerate(lines):
        if re.match(r'^(Frame %d: |\s*<field name="num" pos="0" show="%d")' % (number, number),
                    line):
            return lines[:k]
    return lines


def check_installed_twice(root, capture_file, counters, built):
    """Installed for every user and in the user's own folder, the dissector decodes as once:
    the second copy steps aside, with nothing said, as both do beside the compiled plugin
    BUILT (where given). (Wireshark loads a file of the personal folders only once by its
    name, but both a global and a personal one: here the second copy has a name of its own.)"""
    world = World(root)
    try:
        world.install_lua(DISSECTOR)
        world.install_lua(DISSECTOR, "orvane_error_counters_copy.lua")
        if built:
            use_plugin(world, built)
        checks = Checks(world)
        checks.expect("counters with the dissector installed twice",
                      fields(checks, world.put(capture_file), OURS), counters)
        return checks.faults
    finally:
        world.close()


def decoder(world, plugin):
    """Puts the route's decoder into WORLD (the Lua dissector, and beside it the compiled
    plugin where PLUGIN is given); the compiled plugin's file on the host (None for the Lua
    dissector alone). Raises NotRun where the plugin cannot be built, RuntimeError where
    tshark does not load what it is to decode with."""
    world.install_lua(DISSECTOR)
    if plugin is None:
        listed = world.plugin_listed()
        if listed:
            raise RuntimeError("tshark loads a compiled plugin installed for every user, %s, "
                               "so the Lua dissector would not be what decodes" % listed)
        print("decoded by the Lua dissector")
        return None
    built = built_plugin(world, plugin)
    if built is None:
        raise NotRun("NOT RUN: %s has no Wireshark development files to build the plugin with"
                     % world.root)
    print("decoded by the compiled plugin " + use_plugin(world, built))
    return built


class NotRun(Exception):
    pass


def check_root(root, capture_file, edges_file, plugin):
    """The checks on tshark of ROOT: the number of faults found."""
    plain, world = World(root), World(root)
    try:
        print("== %s (%s)" % (world.version(), root))
        built = decoder(world, plugin)
        world.make_profile("fresh")
        checks = Checks(world)
        path = world.put(capture_file)
        plain_checks = Checks(plain)
        plain_rows = fields(plain_checks, plain.put(capture_file), WIRESHARKS)
        checks.faults += plain_checks.faults
        check_fields(checks, path, plain_rows)
        check_filters(checks, path)
        check_details_and_summary(checks, path, plain)
        check_io_graph(checks, path)
        check_signals(checks, path, plain, os.path.join(SIGNALS, "orvane-can-signals"))
        check_edges(checks, world.put(edges_file), built is not None)
        if built:
            check_same_as_lua(checks, root, [("capture", capture_file),
                                             ("frames made by hand", edges_file)])
        checks.faults += check_installed_twice(root, capture_file, fields(checks, path, OURS),
                                               built)
        for fault in checks.faults:
            print("FAULT: " + fault)
        if not checks.faults:
            print("%d frames and %d made by hand decoded as expected" % (len(CASES), len(EDGES)))
        return len(checks.faults)
    except RuntimeError as error:
        print("FAULT: %s" % error)
        return 1
    finally:
        plain.close()
        world.close()


def main(argv=None):
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    args = parser.parse_args(argv)
    roots = args.root or ["/"]
    reason = not_run(roots, args.plugin)
    if reason:
        print(reason)
        return 77
    faults = skipped = 0
    with tempfile.TemporaryDirectory() as folder:
        capture_file = capture(args.program, args.bus_lib, scenario(), folder)
        edges_file = edges_capture(os.path.join(folder, "edges.pcapng"))
        for root in roots:
            try:
                faults += check_root(root, capture_file, edges_file, args.plugin)
            except NotRun as reason:
                print(reason)
                skipped += 1
    if faults:
        return 1
    return 77 if skipped == len(roots) else 0


if __name__ == "__main__":
    sys.exit(main())
