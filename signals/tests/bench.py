#!/usr/bin/python3
"""What decoding signals costs: tshark reads a capture of N frames of the virtual bus's
database (every message in turn, random data) with the profile that orvane-can-signals
wrote and without it, and prints the ratio of the times (median of RUNS, the runs
alternating): with the profile decoded by its Lua dissector, and by the compiled plugin
(--plugin FILE on this machine; built inside a Debian system given by --root). Four ways
of reading: the summary lines (`tshark -r`), the full packet details (`-V`), one signal
field per frame (`-T fields`), and the summary lines of the frames a display filter on a
signal selects (`-Y`). For comparison, the same
capture through Wireshark's Signal PDU dissector with tables of as many 8-bit signals per
message (the simplest layout its tables take), where that dissector is present.

Prints figures; never fails on them."""

import argparse
import os
import random
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from orvane_can_signals.command import convert  # noqa: E402
import oracle  # noqa: E402

DATABASE = os.path.join(HERE, "..", "virtualbus.dbc")


def candump_log(messages, frames, rng):
    lines = []
    for k in range(frames):
        message = messages[k % len(messages)]
        data = bytes(rng.getrandbits(8) for _ in range(message["size"]))
        ident = ("%08X" if message["extended"] else "%03X") % message["id"]
        separator = "##1" if message["fd"] or len(data) > 8 else "#"
        lines.append("(%d.%06d) can0 %s%s%s" % (1700000000 + k // 1000, (k % 1000) * 1000,
                                                 ident, separator, data.hex().upper()))
    return "\n".join(lines) + "\n"


def capture(program, bus_lib, messages, frames, folder):
    """N frames replayed through the virtual bus and the program into a pcapng file, with
    the interface's name (which tells the bus)."""
    log = os.path.join(folder, "bench.log")
    with open(log, "w") as out:
        out.write(candump_log(messages, frames, random.Random(1)))
    config = os.path.join(folder, "bench.conf")
    with open(config, "w") as out:
        out.write('channel 0 traffic replay "%s" fast\n' % log)
    output = os.path.join(folder, "bench.pcapng")
    env = dict(os.environ, VORNSIM_CONFIG=config, LD_LIBRARY_PATH=bus_lib)
    process = subprocess.Popen([program, "--capture", "--extcap-interface", "0", "--canfd",
                                "--pcapng_interface_info", "--fifo", output], env=env)
    # The replay ends in a quiet bus: the capture is complete once the file stops growing.
    size, still = -1, 0
    while still < 10:
        time.sleep(0.1)
        now = os.path.getsize(output) if os.path.exists(output) else 0
        still = still + 1 if now == size and now > 0 else 0
        size = now
    # SIGTERM, as Wireshark stops a capture (a background job ignores SIGINT).
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise
    return output


def signal_pdu_tables(messages, profile):
    """Signal PDU tables (Wireshark 4.0's columns) decoding each message as 8-bit signals."""
    identifiers, signal_list, binding = [], [], []
    for number, message in enumerate(messages, 1):
        count = len(message["signals"])
        identifiers.append('"%08x","%s"' % (number, message["name"]))
        for position in range(count):
            signal_list.append(
                '"%08x","%d","%d","S%d","m%d.s%d","uint","FALSE","8","8","0.5","1","FALSE",'
                '"-1","FALSE","FALSE","FALSE","FALSE"' % (number, count, position, position,
                                                         number, position))
        can_id = message["id"] | (0x80000000 if message["extended"] else 0)
        binding.append('"%08x","0","%08x"' % (can_id, number))
    os.makedirs(profile, exist_ok=True)
    for name, lines in (("Signal_PDU_identifiers", identifiers),
                        ("Signal_PDU_signal_list", signal_list),
                        ("Signal_PDU_Binding_CAN", binding)):
        with open(os.path.join(profile, name), "w") as out:
            out.write("\n".join(lines) + "\n")


# The least a Lua dissector on the same identifiers costs: one that decodes nothing.
EMPTY_LUA = """local proto = Proto("empty_can_lua", "Empty Lua dissector")
function proto.dissector(tvb, pinfo, tree) return tvb:len() end
local standard, extended = DissectorTable.get("can.id"), DissectorTable.get("can.extended_id")
%s
"""


def empty_lua_plugin(messages, world):
    lines = ["%s:add(%d, proto)" % ("extended" if m["extended"] else "standard", m["id"])
             for m in messages]
    plugins = os.path.join(world.home, ".local", "lib", "wireshark", "plugins")
    os.makedirs(plugins, exist_ok=True)
    with open(os.path.join(plugins, "empty.lua"), "w") as out:
        out.write(EMPTY_LUA % "\n".join(lines))
    for tree, dirs, names in os.walk(world.home):
        for name in dirs + names:
            os.chmod(os.path.join(tree, name), 0o755)


def timed(world, arguments):
    """tshark's CPU time (user and system): on a shared machine its wall time is mostly
    the other processes' noise."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = world.tshark(arguments)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        raise RuntimeError("tshark %s: %s" % (" ".join(arguments), result.stderr))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bus-lib", required=True)
    parser.add_argument("--frames", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--root", default="/")
    parser.add_argument("--plugin", help="the compiled plugin for this machine's Wireshark "
                        "(\"-\" or missing: measured without it)")
    parser.add_argument("--bus", metavar="CHANNEL",
                        help="the profile binds the database to this bus (--bus CHANNEL "
                             "DATABASE), so that each frame's bus is looked up")
    args = parser.parse_args(argv)
    databases = ([], [(args.bus, DATABASE)]) if args.bus else ([DATABASE], [])
    messages = convert([DATABASE])["messages"]
    world = oracle.World(args.root)
    plain = oracle.World(args.root)  # a user without any of it
    empty = oracle.World(args.root)  # a user with an empty Lua dissector
    compiled = oracle.World(args.root)  # a user with the profile and the compiled plugin
    try:
        with tempfile.TemporaryDirectory() as folder:
            path = capture(args.program, args.bus_lib, messages, args.frames, folder)
            world.write_profile(*databases)
            compiled_inside = (compiled.put(path) if with_plugin(compiled, args, databases)
                               else None)
            signal_pdu_tables(messages, os.path.join(world.home, ".config", "wireshark",
                                                     "profiles", "signal_pdu"))
            for tree, _, names in os.walk(world.inside):
                for name in names:
                    os.chmod(os.path.join(tree, name), 0o755)
            empty_lua_plugin(messages, empty)
            inside = world.put(path)
            plain_inside = plain.put(path)
            empty_inside = empty.put(path)
            frames = len(world.tshark(["-r", inside, "-T", "fields", "-e", "frame.number"])
                         .stdout.splitlines())
            print("%s; %d frames of %d messages (%s%s), %d runs each" %
                  (world.version(), frames, len(messages), os.path.basename(DATABASE),
                   ", bound to bus %s" % args.bus if args.bus else "", args.runs))
            if world.plugin_listed():
                print("NOTE: a compiled plugin installed for every user, %s, decodes in the "
                      "runs of the Lua dissector too" % world.plugin_listed())
            if compiled_inside is None:
                print("no compiled plugin for this Wireshark: measured with Lua alone")
            ways = [("summary lines", [], []),
                    ("packet details (-V)", ["-V"], ["-V"]),
                    ("one field per frame", ["-T", "fields", "-e", "can.id"],
                     ["-T", "fields", "-e", "can_signals.Engine.EngineSpeed"]),
                    # The same frames selected by their identifier, or by a signal: a tree
                    # that is not shown, as in Wireshark's packet list with a filter.
                    ("display filter", ["-Y", "can.id == 0x0A0"],
                     ["-Y", "can_signals.Engine.EngineSpeed >= 0"])]
            for name, without, with_ in ways:
                base, lua, plugin, spdu, floor = [], [], [], [], []
                for _ in range(args.runs):
                    base.append(timed(plain, ["-r", plain_inside] + without))
                    lua.append(timed(world, ["-C", oracle.PROFILE, "-r", inside] + with_))
                    if compiled_inside:
                        plugin.append(timed(compiled, ["-C", oracle.PROFILE, "-r",
                                                       compiled_inside] + with_))
                    spdu.append(timed(world, ["-C", "signal_pdu", "-r", inside] + without))
                    floor.append(timed(empty, ["-r", empty_inside] + without))
                b, l, s, f = (statistics.median(x) for x in (base, lua, spdu, floor))
                by_plugin = ""
                if plugin:
                    c = statistics.median(plugin)
                    by_plugin = "; the compiled plugin %.2f s (%.2f x)" % (c, c / b)
                print("%-20s CPU without %.2f s; the profile's Lua dissector %.2f s (%.2f x)%s; "
                      "Signal PDU tables %.2f s (%.2f x); an empty Lua dissector %.2f s "
                      "(%.2f x)" % (name, b, l, l / b, by_plugin, s, s / b, f, f / b))
    finally:
        world.close()
        plain.close()
        empty.close()
        compiled.close()
    return 0


def with_plugin(world, args, databases):
    """Gives WORLD the profile and the compiled plugin (this machine's build, or one built
    inside the Debian system); False where there is no plugin for this Wireshark."""
    if args.root == "/":
        plugin = args.plugin if args.plugin and os.path.exists(args.plugin) else None
    else:
        plugin = world.build_plugin()
    if plugin is None:
        return False
    world.write_profile(*databases)
    installed = world.install_plugin(plugin)
    if world.plugin_listed() != installed:
        raise RuntimeError("tshark loads %s, not %s" % (world.plugin_listed(), installed))
    return True


if __name__ == "__main__":
    sys.exit(main())
