#!/usr/bin/python3
"""One name, one type: two profiles hold the same field, unscaled in one and scaled in the
other, and a display filter behaves alike in both.

Profile "old" decodes EngineA.Speed as the raw value, profile "car" as raw * 0.25. Both are
written by the command as tshark's user, into one Wireshark configuration, and a capture of
three EngineA frames goes through the virtual bus and the program. In each profile,
`== 200` and `== 200.0` must be taken and select exactly the frame whose value is 200 there
(a filter reads its value by the type of the field's name, which tshark -G fields cannot
show: it lists one field of each name).

Usage: one_type.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE | --with-plugin]
(as oracle.py)
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import oracle  # noqa: E402

FIELD = "can_signals.EngineA.Speed"
DATABASE = """VERSION ""

BU_: ECU

BO_ 256 EngineA: 2 ECU
 SG_ Speed : 0|16@1+ (%s,0) [0|0] "" ECU
"""
# The profiles, their factors, and the frame (by its raw value) whose Speed is 200 there.
PROFILES = [("old", "1", 200), ("car", "0.25", 800)]
RAW_VALUES = [200, 800, 1000]


def check(args, world):
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        for name, factor, _ in PROFILES:
            path = os.path.join(folder, name + ".dbc")
            with open(path, "w") as out:
                out.write(DATABASE % factor)
            world.profile = name
            world.write_profile([path])
        message = {"id": 256, "extended": False, "fd": False}
        cases = [(None, message, raw.to_bytes(2, "little")) for raw in RAW_VALUES]
        capture = world.put(oracle.capture(args.program, args.bus_lib, cases, folder))
    for name, _, raw in PROFILES:
        for value in ("200", "200.0"):
            result = world.tshark(["-C", name, "-r", capture, "-Y", "%s == %s" % (FIELD, value),
                                   "-T", "fields", "-e", "frame.number"])
            got = result.stdout.split()
            want = [str(RAW_VALUES.index(raw) + 1)]
            if result.returncode != 0 or got != want:
                faults.append("in %s, %s == %s selects frames %s (status %d%s), not %s" % (
                    name, FIELD, value, got, result.returncode,
                    ": " + result.stderr.strip() if result.returncode else "", want))
    print("%s in %d profiles: %s" % (FIELD, len(PROFILES), "one type, the same filters"
                                      if not faults else "%d faults" % len(faults)))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(oracle.check_main(sys.argv[1:], check))
