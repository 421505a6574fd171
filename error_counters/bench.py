#!/usr/bin/python3
"""What the error counters' dissectors cost tshark: the same capture read without them, with the
Lua dissector alone, and with the compiled plugin (beside which the Lua dissector steps aside).

The program captures a replayed recording through the virtual bus (classic frames, one in a
hundred an error frame with counters); tshark reads it five ways, without a dissector, with
the Lua dissector in the personal Lua plugin folder of its user, and with the compiled plugin
added in its personal plugin folder, in turns; and so a capture of another kind (randpkt's
TCP packets), which a postdissector sees as well. The figure is tshark's CPU time (user and
system), the median of the runs, and its ratio to the time without a dissector.

Usage: bench.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE] [--frames N]
                [--runs R]
  --root /        tshark of this machine (the default)
  --root SYSTEM   tshark of a Debian system (chroot), e.g. build/debian-systems/sid
  --plugin FILE   the compiled plugin for this machine's tshark (- where it was not built:
                  the Lua dissector alone is measured); in a Debian system one is built there
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
from world import World, add_arguments, built_plugin, capture, not_run, use_plugin  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DISSECTOR = os.path.join(HERE, "can_error_counters.lua")

# Each way of reading: its name, and tshark's arguments after -r FILE.
READINGS = [
    ("summary lines (tshark -r)", []),
    ("packet details (-V)", ["-V"]),
    ("one field (-T fields -e frame.len)", ["-T", "fields", "-e", "frame.len"]),
    ("display filter (-Y frame.len == 16)", ["-Y", "frame.len == 16"]),
    ("into a file (-w)", ["-w", "/dev/null", "-F", "pcapng"]),
]


def recording(path, frames, seed=22):
    """A candump log of FRAMES classic frames 200 us apart: random identifiers and bytes,
    every hundredth an error frame of the controller class with counters."""
    rng = random.Random(seed)
    with open(path, "w") as out:
        for k in range(frames):
            moment = 1700000000 + k * 0.0002
            if k % 100 == 0:
                data = bytes([0, 0x10, 0, 0, 0, 0, rng.randrange(256), rng.randrange(256)])
                out.write("(%.6f) can0 20000204#%s\n" % (moment, data.hex().upper()))
            else:
                data = bytes(rng.randrange(256) for _ in range(8))
                out.write("(%.6f) can0 %03X#%s\n" % (moment, rng.randrange(0x800),
                                                     data.hex().upper()))


def measure(worlds, file, arguments, runs):
    """The median time of each of WORLDS (name, world) for one reading, the worlds taking
    turns at starting first."""
    times = {name: [] for name, _ in worlds}
    for run in range(runs):
        for name, world in worlds[run % len(worlds):] + worlds[:run % len(worlds)]:
            times[name].append(world.cpu_seconds(["-r", world.put(file)] + arguments))
    return [statistics.median(times[name]) for name, _ in worlds]


def bench_root(root, captures, runs, plugin):
    without, lua, compiled = World(root), World(root), World(root)
    try:
        lua.install_lua(DISSECTOR)
        worlds = [("without", without), ("Lua", lua)]
        built = built_plugin(compiled, plugin) if plugin else None
        print("== %s (%s)" % (lua.version(), root))
        if built:
            compiled.install_lua(DISSECTOR)
            use_plugin(compiled, built)
            worlds.append(("Plugin", compiled))
        else:
            print("(no compiled plugin for this Wireshark: the Lua dissector alone)")
        print("| Capture | Reading | Without | " +
              " | ".join("%s | Ratio" % name for name, _ in worlds[1:]) + " |")
        print("|---|---|---|" + "---|---|" * (len(worlds) - 1))
        for label, file in captures:
            for reading, arguments in READINGS:
                before, *after = measure(worlds, file, arguments, runs)
                print("| %s | %s | %.2f s | " % (label, reading, before) +
                      " | ".join("%.2f s | %.2f x" % (t, t / before) for t in after) + " |")
    finally:
        without.close()
        lua.close()
        compiled.close()


def main(argv=None):
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    parser.add_argument("--frames", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args(argv)
    plugin = args.plugin if args.plugin and args.plugin != "-" else None
    reason = not_run(args.root)
    if reason:
        print(reason)
        return 77
    folder = tempfile.mkdtemp(prefix="orvane-counters-bench-")
    try:
        log = os.path.join(folder, "recording.log")
        recording(log, args.frames)
        can = capture(args.program, args.bus_lib, 'channel 1 traffic replay "%s" fast\n' % log,
                      folder, channel=1, packets=args.frames)
        tcp = os.path.join(folder, "tcp.pcap")
        subprocess.run(["randpkt", "-b", "200", "-c", str(args.frames), "-t", "tcp", tcp],
                       check=True, capture_output=True)
        captures = [("CAN, %d frames" % args.frames, can),
                    ("TCP, %d packets" % args.frames, tcp)]
        print("%d runs of each, tshark's CPU time (median)" % args.runs)
        for root in args.root or ["/"]:
            bench_root(root, captures, args.runs, plugin if root == "/" else args.plugin)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
