#!/usr/bin/python3
"""Hostile databases through tshark: decoded right, and the marker file never made.

Databases whose every text, file name and profile name tries to run Lua in Wireshark
(hostile_databases.py) are written into a profile by the command as tshark's user; frames
for each of their signals go through the virtual bus and the program into a capture, and
tshark decodes them exactly as canmatrix does (the oracle's comparison). Then a profile that
an earlier, unescaping release of the command wrote, with a statement of its own in it, is
put beside it, and tshark -v started. After tshark has started with the profile, with the
default profile and for `tshark -v`, the marker file must not exist.

Usage: hostile.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE | --with-plugin]
(as oracle.py)
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile_databases as hostile  # noqa: E402
import oracle  # noqa: E402

# The profile's name tries it too.
PROFILE = hostile.file_name(hostile.TEXTS[0][1], suffix="")

# What a release that put the file name into a comment unescaped wrote for a database named
# "x<newline>PAYLOAD<newline>--.dbc": a statement of its own at the top of the dissector.
POISONED = ("-- Written by orvane-can-signals from x\n%s\n--.dbc. Do not edit: run\n"
            "return {}\n" % hostile.PAYLOAD)


def hostile_files(folder):
    """One database per hostile text, each under a file name made of its text, numbered to
    keep them apart."""
    return [hostile.write(os.path.join(folder, hostile.file_name("%d%s" % (number, text))),
                          hostile.database(text, number))
            for number, (_, text) in enumerate(hostile.TEXTS)]


def plant_poisoned_profile(world):
    folder = os.path.join(world.home, ".config", "wireshark", "profiles", "poisoned")
    os.makedirs(folder)
    with open(os.path.join(folder, "orvane_can_signals.lua"), "w") as out:
        out.write(POISONED)
    world.make_readable(os.path.join(world.home, ".config"))


def check(args, world):
    """The hostile databases decoded right, and the marker nowhere; 0 or 1 (said)."""
    marker = os.path.join(world.home, hostile.MARKER)
    with tempfile.TemporaryDirectory() as folder:
        try:
            messages, tally, faults, _, unmapped = oracle.run(
                hostile_files(folder), args.program, args.bus_lib, world, folder)
        except RuntimeError as error:
            faults, tally, unmapped = [str(error)], {}, []
    faults.extend("not mapped: " + line for line in unmapped)
    # The poisoned profile is refused by the loader, and said to be damaged (where the Lua
    # dissectors decode; the compiled plugin reads no Lua).
    plant_poisoned_profile(world)
    version = world.tshark(["-v"])
    if version.returncode != 0:
        faults.append("tshark -v failed: " + version.stderr)
    if not args.with_plugin and "poisoned/orvane_can_signals.lua is damaged" not in version.stderr:
        faults.append("tshark -v does not say that the poisoned profile is damaged: " +
                      version.stderr)
    if os.path.exists(marker):
        faults.append("%s exists: Lua from a database, a file name or a profile ran" % marker)
    wrong = sum(bad for _, bad in tally.values())
    print("%d hostile databases, %d signal values compared: %d wrong; marker %s" %
          (len(hostile.TEXTS), sum(good + bad for good, bad in tally.values()), wrong,
           "present" if os.path.exists(marker) else "absent"))
    for fault in faults:
        print("FAULT: " + fault[:2000])
    return 1 if faults or wrong or not tally else 0


if __name__ == "__main__":
    sys.exit(oracle.check_main(sys.argv[1:], check, profile=PROFILE))
