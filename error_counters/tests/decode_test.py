#!/usr/bin/python3
"""tshark decodes the error frames of a capture that the program made of a scripted virtual
bus: each class as Wireshark's SocketCAN dissector decodes it, and the error counters
(class 0x200) as the fields of can_error_counters.lua, in display filters, -T fields, the
packet details and an I/O graph's statistic, in the default and a fresh profile; every other
frame exactly as without the dissector, and the signals of orvane-can-signals' profile
too.

Usage: decode_test.py --program P --bus-lib DIR [--root SYSTEM]...
  --root /        tshark of this machine (the default)
  --root SYSTEM   tshark of a Debian system (chroot), e.g. build/debian-systems/sid
Exit status 0 all as expected, 1 a fault (each printed), 77 NOT RUN.
"""

import argparse
import difflib
import os
import re
import sys
import tempfile

from world import World, add_arguments, capture, not_run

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


def check_installed_twice(root, capture_file, counters):
    """Installed for every user and in the user's own folder, the dissector decodes as once:
    the second copy steps aside, with nothing said. (Wireshark loads a file of the personal
    folders only once by its name, but both a global and a personal one: here the second
    copy has a name of its own.)"""
    world = World(root)
    try:
        world.install_lua(DISSECTOR)
        world.install_lua(DISSECTOR, "orvane_error_counters_copy.lua")
        checks = Checks(world)
        checks.expect("counters with the dissector installed twice",
                      fields(checks, world.put(capture_file), OURS), counters)
        return checks.faults
    finally:
        world.close()


def check_root(root, capture_file):
    plain, world = World(root), World(root)
    try:
        print("== %s (%s)" % (world.version(), root))
        world.install_lua(DISSECTOR)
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
        checks.faults += check_installed_twice(root, capture_file, fields(checks, path, OURS))
        for fault in checks.faults:
            print("FAULT: " + fault)
        if not checks.faults:
            print("%d frames decoded as expected" % len(CASES))
        return len(checks.faults)
    finally:
        plain.close()
        world.close()


def main(argv=None):
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    args = parser.parse_args(argv)
    roots = args.root or ["/"]
    reason = not_run(roots)
    if reason:
        print(reason)
        return 77
    with tempfile.TemporaryDirectory() as folder:
        capture_file = capture(args.program, args.bus_lib, scenario(), folder)
        faults = sum(check_root(root, capture_file) for root in roots)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
