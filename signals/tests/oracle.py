#!/usr/bin/python3
"""The oracle: frames built for every signal of CAN databases travel through the virtual bus
and the program into a capture; tshark decodes the capture with the profile that
orvane-can-signals wrote; every signal value tshark prints must equal what canmatrix's own
decoding of the same frame gives, frame for frame.

Usage: oracle.py --program P --bus-lib DIR [--root SYSTEM]... [--plugin FILE | --with-plugin]
                 DATABASE...
  --root /          tshark of this machine (the default)
  --root SYSTEM     tshark of a Debian system (chroot), e.g. build/debian-systems/sid
  --plugin FILE     decode with the compiled plugin: FILE (built for this machine's
                    Wireshark; "-" when it was not built: NOT RUN) on this machine, and one
                    built from signals/plugin inside each Debian system
  --with-plugin     the same, for Debian systems alone
  --corpus          print per database and in total the shares of signals decoded exactly
                    and reported as not expressible, instead of failing on the first fault
"""

import argparse
import decimal
import math
import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from orvane_can_signals import Refused  # noqa: E402
from orvane_can_signals.command import convert  # noqa: E402
from orvane_can_signals.databases import load_database  # noqa: E402
from orvane_can_signals.fields import FIELD_PREFIX  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN_SOURCE = os.path.join(HERE, "..", "plugin")
PLUGIN_FILE = "orvane_can_signals.so"

PROFILE = "oracle"
SAMPLES = 6          # random frames per message (and per multiplexor value)
SCRIPT_LIMIT = 16000  # the virtual bus scripts at most 16384 results


# ---------------------------------------------------------------------------------------
# Frames for every signal


def set_raw(data, positions, raw):
    for k, position in enumerate(positions):
        byte, bit = divmod(position, 8)
        if (raw >> k) & 1:
            data[byte] |= 1 << bit
        else:
            data[byte] &= ~(1 << bit) & 0xFF


def frames_for(frame, message, rng):
    """Byte strings of FRAME's full length: random bytes, and for a multiplexed message
    SAMPLES frames for each multiplexor value its signals use, and one for a value none
    uses."""
    size = min(int(frame.size), 64)  # no CAN frame is longer
    samples = [bytearray(rng.getrandbits(8) for _ in range(size)) for _ in range(SAMPLES)]
    if message.get("extended_multiplexing"):
        return extended_frames(message, size, rng)
    multiplexor = next((r for r in message["signals"] if r["multiplexor"]), None)
    if multiplexor is None:
        return [bytes(data) for data in samples]
    values = sorted({r["mux_value"] for r in message["signals"] if r["mux_value"] is not None})
    unused = next(v for v in range(2 ** min(multiplexor["size"], 16)) if v not in values) \
        if len(values) < 2 ** multiplexor["size"] else None
    out = []
    for value in values + ([unused] if unused is not None else []):
        for data in samples:
            data = bytearray(data)
            raw = value & ((1 << multiplexor["size"]) - 1)
            set_raw(data, multiplexor["positions"], raw)
            out.append(bytes(data))
    return out


def extended_frames(message, size, rng, count=160):
    """Frames for a message of extended multiplexing: each multiplexor set, frame by
    frame, to an end of a range that selects a signal or a further multiplexor, or to a
    value none selects, so that every branch of the chain is taken."""
    choices = {}
    for record in message["signals"]:
        if record["multiplexor"]:
            values = {low for r in message["signals"] if r["muxer"] == record["label"]
                      and r["ranges"] for low, high in r["ranges"]}
            values |= {high for r in message["signals"] if r["muxer"] == record["label"]
                       and r["ranges"] for low, high in r["ranges"]}
            values.add(rng.randrange(2 ** min(record["size"], 16)))
            choices[record["name"]] = values
    # Multiplexors often share their bits (each the one its parent selects): every one of
    # them draws from all their values.
    every = sorted(set().union(*choices.values())) if choices else []
    choices = {name: every for name in choices}
    out = []
    for _ in range(count):
        data = bytearray(rng.getrandbits(8) for _ in range(size))
        for record in message["signals"]:
            if record["multiplexor"]:
                value = rng.choice(choices[record["name"]]) & ((1 << record["size"]) - 1)
                set_raw(data, record["positions"], value)
        out.append(bytes(data))
    return out


def build_cases(paths, seed=18):
    """(frame, message record, data) for every frame to send, in order, and the report."""
    rng = random.Random(seed)
    by_key = {}
    converted = convert(paths)
    messages, report, unmapped = (converted["messages"], converted["report"],
                                  converted["unmapped"])
    for path in paths:
        frames, _ = load_database(path)
        for frame in frames:
            key = (bool(frame.arbitration_id.extended), frame.arbitration_id.id)
            by_key.setdefault(key, frame)
    cases = []
    for message in messages:
        frame = by_key[(message["extended"], message["id"])]
        for data in frames_for(frame, message, rng):
            cases.append((frame, message, data))
    return messages, cases, report, unmapped


# ---------------------------------------------------------------------------------------
# Through the virtual bus and the program


def scenario(cases):
    lines = ["channel 0 traffic script"]
    for time, (_, message, data) in enumerate(cases):
        flags = 0x4 if message["extended"] else 0
        if message["fd"] or len(data) > 8:
            flags |= 0x30000
        lines.append("channel 0 frame 0x%x 0x%x %d %d %s" %
                     (message["id"], flags, len(data), time, data.hex()))
    lines.append("channel 0 end -28")
    return "\n".join(lines) + "\n"


def capture(program, bus_lib, cases, folder, name="capture"):
    """Sends CASES through the virtual bus and the program into FOLDER/NAME.pcapng."""
    config = os.path.join(folder, name + ".conf")
    with open(config, "w") as out:
        out.write(scenario(cases))
    output = os.path.join(folder, name + ".pcapng")
    env = dict(os.environ, VORNSIM_CONFIG=config, LD_LIBRARY_PATH=bus_lib)
    subprocess.run([program, "--capture", "--extcap-interface", "0", "--canfd",
                    "--fifo", output], env=env, timeout=300, check=False)
    return output


# ---------------------------------------------------------------------------------------
# tshark with the profile, here or in a Debian system


class World:
    """A home for tshark's user, holding the profile and the loader, on this machine or in
    a Debian system (chroot); as root, tshark runs as nobody, as Wireshark's users do."""

    def __init__(self, root, profile=PROFILE):
        self.root = os.path.abspath(root)
        self.profile = profile
        self.inside = tempfile.mkdtemp(prefix="orvane-oracle-",
                                       dir=os.path.join(self.root, "tmp"))
        os.chmod(self.inside, 0o777)
        self.path = "/tmp/" + os.path.basename(self.inside)  # as tshark sees it
        self.home = os.path.join(self.inside, "home")
        os.makedirs(self.home)
        os.chmod(self.home, 0o777)

    def write_profile(self, paths, bound=(), options=()):
        """Runs orvane-can-signals as tshark's user, with this system's own Python and
        canmatrix, into that user's Wireshark folders, with PATHS for every bus, BOUND
        ((bus, path) pairs) for one bus each, and OPTIONS; its output."""
        command = [self.put_command()]
        command += ["--profile", self.profile] + list(options) + [
            self.put(path) for path in paths]
        for bus, path in bound:
            command += ["--bus", bus, self.put(path)]
        result = self.run(["/usr/bin/python3"] + command)
        if result.returncode != 0:
            raise RuntimeError("orvane-can-signals failed: " + result.stdout + result.stderr)
        return result.stdout

    def put_command(self):
        """The command and its modules, as tshark's user sees them; the command's path."""
        folder = os.path.join(self.inside, "command")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(HERE, "..", "orvane_can_signals"),
                        os.path.join(folder, "orvane_can_signals"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(os.path.join(HERE, "..", "orvane-can-signals"), folder)
        self.make_readable(folder)
        return self.path + "/command/orvane-can-signals"

    def put(self, path):
        target = os.path.join(self.inside, os.path.basename(path))
        shutil.copy(path, target)
        os.chmod(target, 0o644)
        return self.path + "/" + os.path.basename(path)

    def tshark(self, arguments):
        return self.run(["tshark"] + arguments)

    def run(self, command, devices=False):
        """COMMAND as tshark's user; in a Debian system with its own /proc and /dev where
        DEVICES (a compiler needs them), mounted in a namespace of the command's own."""
        env = ["env", "-i", "PATH=/usr/bin:/bin", "HOME=" + self.path + "/home"]
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        command = env + command
        if self.root != "/":
            command = ["chroot", self.root] + command
            if devices:
                command = ["unshare", "--mount", "--fork", "--", "sh", "-c",
                           'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && '
                           'exec "$@"', self.root] + command
        return subprocess.run(command, capture_output=True, text=True, timeout=600)

    def version(self):
        return self.tshark(["--version"]).stdout.splitlines()[0]

    def release(self):
        """Wireshark's major and minor version ("4.0"), which names its plugin folders."""
        return re.search(r"\b(\d+\.\d+)\.\d+", self.version()).group(1)

    def build_plugin(self, source=PLUGIN_SOURCE):
        """Builds the compiled plugin from SOURCE inside this system, with its compiler and
        its Wireshark's development files, as tshark's user; the file built, or None where
        the system has no Wireshark development files."""
        if self.run(["pkg-config", "--exists", "wireshark"]).returncode != 0:
            return None
        # The plugin's folder, and the project's CMake files it includes, where it finds
        # them in the source tree.
        tree = os.path.join(self.inside, "plugin-source")
        shutil.copytree(source, os.path.join(tree, "signals", "plugin"))
        shutil.copytree(os.path.join(source, "..", "..", "cmake"), os.path.join(tree, "cmake"))
        self.make_readable(tree)
        build = self.path + "/plugin-build"
        for command in (["cmake", "-S", self.path + "/plugin-source/signals/plugin", "-B", build,
                         "-DORVANE_SIGNALS_PLUGIN=ON", "-DORVANE_WERROR=ON"],
                        ["cmake", "--build", build]):
            result = self.run(command, devices=True)
            if result.returncode != 0:
                raise RuntimeError("building the plugin in %s: %s failed:\n%s%s" %
                                   (self.root, " ".join(command), result.stdout[-3000:],
                                    result.stderr[-3000:]))
        return os.path.join(self.inside, "plugin-build", PLUGIN_FILE)

    def install_plugin(self, path):
        """Puts the compiled plugin PATH into the personal plugin folder of tshark's user
        for this Wireshark release, where tshark run by that user loads it; its path as
        tshark sees it."""
        folder = os.path.join(".local", "lib", "wireshark", "plugins", self.release(), "epan")
        os.makedirs(os.path.join(self.home, folder), exist_ok=True)
        shutil.copy(path, os.path.join(self.home, folder, PLUGIN_FILE))
        self.make_readable(os.path.join(self.home, ".local"))
        return "/".join([self.path, "home", folder, PLUGIN_FILE])

    @staticmethod
    def make_readable(top):
        """Everything below TOP readable by tshark's user, and the folders its own (the
        command writes its Lua loader into one of them)."""
        owner = None
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            owner = (user.pw_uid, user.pw_gid)
        for tree, dirs, names in os.walk(top):
            os.chmod(tree, 0o755)
            if owner:
                os.chown(tree, *owner)
            for name in names:
                os.chmod(os.path.join(tree, name), 0o644)

    def plugin_listed(self):
        """The path of the compiled plugin that tshark loads (`tshark -G plugins`), or
        None."""
        listing = self.tshark(["-G", "plugins"]).stdout
        return next((line.split("\t")[-1].strip() for line in listing.splitlines()
                     if line.split("\t")[0].strip() == PLUGIN_FILE), None)

    def close(self):
        shutil.rmtree(self.inside, ignore_errors=True)


def tshark_values(world, capture_path, fields, in_profile=True):
    """Per frame, the text tshark prints for each field (with the world's profile, or the
    default profile)."""
    arguments = ["-C", world.profile] if in_profile else []
    arguments += ["-r", world.put(capture_path), "-T", "fields",
                 "-E", "separator=\t", "-E", "occurrence=f", "-e", "frame.number"]
    for field in fields:
        arguments += ["-e", field]
    result = world.tshark(arguments)
    if result.returncode != 0:
        raise RuntimeError("tshark failed: " + result.stderr)
    noise = [line for line in result.stderr.splitlines()
             if line.strip() and "Running as user" not in line]
    if noise:
        raise RuntimeError("tshark complained: " + "\n".join(noise[:5]))
    return [line.split("\t")[1:] for line in result.stdout.splitlines()]


# ---------------------------------------------------------------------------------------
# The comparison


def expected_values(frame, data):
    """canmatrix's own decoding of DATA: signal name -> physical value. Where canmatrix
    cannot decode the whole frame (a signal of it lies beyond the frame's length), each
    signal it can decode on its own, with its own functions, the multiplexor selecting as
    in its decode."""
    try:
        return {name: decoded.phys_value for name, decoded in frame.decode(data).items()}
    except Exception:
        pass
    little, big = frame.bytes_to_bitstrings(data)
    raws = {}
    for signal in frame.signals:
        try:
            raws[signal] = frame.bitstring_to_signal_list([signal], big, little,
                                                          len(data) * 8)[0]
        except Exception:
            continue
    multiplexor = next((s for s in frame.signals if s.is_multiplexer), None)
    selected = raws.get(multiplexor)
    return {signal.name: signal.raw2phys(raw) for signal, raw in raws.items()
            if signal.is_multiplexer or signal.mux_val is None or signal.mux_val == selected}


def same_value(printed, expected):
    """Whether tshark's text for a value is canmatrix's value: integers exactly; scaled and
    floating-point values as the same double, allowing for the rounding of double
    arithmetic (canmatrix scales with decimals) and of tshark's printing."""
    expected = decimal.Decimal(expected)
    if expected.is_nan():
        return printed.lower().lstrip("-") == "nan"
    try:
        value = float(printed)
    except ValueError:
        return False
    if expected.is_infinite():
        return value == float(expected)
    if expected == expected.to_integral_value() and "." not in printed and "e" not in printed:
        return decimal.Decimal(printed) == expected
    target = float(expected)
    # tshark prints 15 significant digits (4.0, 4.4) or the shortest text that reads back
    # as the same double (4.6).
    return math.isclose(value, target, rel_tol=1e-14, abs_tol=1e-300) or value == target


def compare(messages, cases, rows):
    """Per signal (database path, message, signal) -> [frames right, frames wrong], and the
    first faults as text."""
    columns = {}
    for message in messages:
        for record in message["signals"]:
            columns[(message["name"], record["label"])] = len(columns)
    tally, faults = {}, []
    if len(rows) != len(cases):
        faults.append("tshark printed %d frames, %d were sent" % (len(rows), len(cases)))
        return tally, faults
    for number, ((frame, message, data), row) in enumerate(zip(cases, rows), 1):
        expected = expected_values(frame, data)
        for record in message["signals"]:
            key = (message["name"], record["label"])
            printed = row[columns[key]] if columns[key] < len(row) else ""
            counts = tally.setdefault(key, [0, 0])
            if record["label"] in expected:
                good = same_value(printed, expected[record["label"]])
                want = expected[record["label"]]
            else:
                good = printed == ""
                want = "(absent)"
            counts[0 if good else 1] += 1
            if not good and len(faults) < 20:
                faults.append("frame %d, %s.%s (data %s): tshark %r, canmatrix %s" %
                              (number, message["name"], record["label"], data.hex(),
                               printed, want))
    return tally, faults


def filter_faults(world, capture_path, messages, cases, count=6):
    """A display filter on a signal (its tree not shown, as in Wireshark's packet list)
    selects exactly the frames whose decoding by canmatrix holds that signal: for the
    first signal of the first COUNT messages, and for a signal that a multiplexor selects in
    every message that has one (the multiplexor is then decoded though no filter names
    it)."""
    faults = []
    chosen = [(message, message["signals"][0]) for message in messages[:count]]
    for message in messages:
        selected = [record for record in message["signals"] if not record["multiplexor"] and
                    (record["mux_value"] is not None or record.get("ranges"))]
        if selected:
            chosen.append((message, selected[0]))
    for message, record in chosen:
        field = "%s.%s.%s" % (FIELD_PREFIX, message["name"], record["name"])
        result = world.tshark(["-C", world.profile, "-r", world.put(capture_path), "-Y", field])
        got = len([line for line in result.stdout.splitlines() if line.strip()])
        want = sum(1 for frame, m, data in cases
                   if m is message and record["label"] in expected_values(frame, data))
        if got != want:
            faults.append("the display filter %s selects %d frames, not %d" % (field, got, want))
    return faults


def byte_faults(world, capture_path, messages, frames, limit=400):
    """In the packet details (tshark -T pdml) of the first LIMIT frames, each signal's field
    covers exactly the bytes its bits lie in: from the first to the last, after the 8 bytes
    of the SocketCAN header."""
    spans = {"%s.%s.%s" % (FIELD_PREFIX, m["name"], r["name"]):
             (8 + min(r["positions"]) // 8, max(r["positions"]) // 8 - min(r["positions"]) // 8 + 1)
             for m in messages for r in m["signals"]}
    result = world.tshark(["-C", world.profile, "-r", world.put(capture_path), "-T", "pdml",
                           "-c", str(min(frames, limit))])
    faults, seen = [], 0
    for field in xml.etree.ElementTree.fromstring(result.stdout).iter("field"):
        want = spans.get(field.get("name"))
        if want is None:
            continue
        seen += 1
        got = (int(field.get("pos")), int(field.get("size")))
        if got != want and len(faults) < 5:
            faults.append("%s covers bytes %d to %d of the frame, not %d to %d" % (
                field.get("name"), got[0], sum(got) - 1, want[0], sum(want) - 1))
    if not seen:
        faults.append("the packet details show no signal")
    return faults


def fields_of(messages):
    return ["%s.%s.%s" % (FIELD_PREFIX, m["name"], r["name"])
            for m in messages for r in m["signals"]]


def run(paths, program, bus_lib, world, folder, profile_checks=True):
    """Converts PATHS, captures frames for every signal, decodes them in WORLD. Returns
    (messages, tally, faults, report, unmapped)."""
    messages, cases, report, unmapped = build_cases(paths)
    world.write_profile(paths)
    tally, faults = {}, []
    for start in range(0, len(cases), SCRIPT_LIMIT):
        chunk = cases[start:start + SCRIPT_LIMIT]
        path = capture(program, bus_lib, chunk, folder, "capture%d" % start)
        rows = tshark_values(world, path, fields_of(messages))
        part, more = compare(messages, chunk, rows)
        if start == 0 and profile_checks:
            if any(any(row) for row in tshark_values(world, path, fields_of(messages),
                                                     in_profile=False)):
                more.append("tshark decoded signals in the default profile too")
            more.extend(filter_faults(world, path, messages, chunk))
            more.extend(byte_faults(world, path, messages, len(chunk)))
        for key, (good, bad) in part.items():
            counts = tally.setdefault(key, [0, 0])
            counts[0] += good
            counts[1] += bad
        faults.extend(more)
    return messages, tally, faults, report, unmapped


def world_options(parser):
    """The options of the program, the bus, the Debian systems and the plugin (above)."""
    parser.add_argument("--program", required=True)
    parser.add_argument("--bus-lib", required=True)
    parser.add_argument("--root", action="append", default=[])
    parser.add_argument("--plugin", help="the compiled plugin for this machine's Wireshark")
    parser.add_argument("--with-plugin", action="store_true")
    return parser


def main(argv=None):
    parser = world_options(argparse.ArgumentParser())
    parser.add_argument("--corpus", action="store_true")
    parser.add_argument("--corpus-folder",
                        help="check every *.dbc below this folder; NOT RUN (77) without it")
    parser.add_argument("databases", nargs="*")
    args = parser.parse_args(argv)
    if args.corpus_folder:
        if not os.path.isdir(args.corpus_folder):
            print("NOT RUN: no corpus of databases at %s" % args.corpus_folder)
            return 77
        args.databases += sorted(
            os.path.join(folder, name) for folder, _, names in os.walk(args.corpus_folder)
            for name in names if name.lower().endswith(".dbc"))
    skip = not_runnable(args)
    if skip:
        print("NOT RUN: " + skip)
        return 77
    return in_each_world(args, corpus if args.corpus else check)


def check_main(argv, test, profile=PROFILE):
    """The whole of a test that runs TEST(args, world) in each world of the options above,
    the tshark user's profile named PROFILE; its exit status."""
    args = world_options(argparse.ArgumentParser()).parse_args(argv)
    skip = not_runnable(args)
    if skip:
        print("NOT RUN: " + skip)
        return 77
    return in_each_world(args, test, profile=profile)


def not_runnable(args):
    """Why the test cannot run here (NOT RUN), or None."""
    for root in args.root:
        if root != "/" and not os.path.exists(os.path.join(root, ".orvane-ready")):
            return "the Debian system %s was not made" % root
        if root != "/" and os.geteuid() != 0:
            return "tshark of another Debian system runs through chroot, as root"
    if (args.with_plugin or args.plugin is not None) and "/" in (args.root or ["/"]) and \
            (not args.plugin or args.plugin == "-" or not os.path.exists(args.plugin)):
        return ("the compiled plugin was not built for this machine's Wireshark (its "
                "development files are missing)")
    return None


def in_each_world(args, test, profile=PROFILE):
    """TEST(args, world) on each Debian system of ARGS (this machine's by default), with the
    compiled plugin where asked for; the exit status: 1 on a fault, 77 where no system could
    run it."""
    args.with_plugin = args.with_plugin or args.plugin is not None
    failures = skipped = 0
    for root in args.root or ["/"]:
        world = World(root, profile=profile)
        try:
            print("== %s (%s), decoded by %s" % (world.version(), root, "the compiled plugin"
                                                  if args.with_plugin else "Lua"))
            found = use_plugin(args, world)
            if found is None:
                skipped += 1
            elif not found:
                failures += 1
            else:
                failures += test(args, world)
        finally:
            world.close()
    if failures:
        return 1
    return 77 if skipped == len(args.root or ["/"]) else 0


def use_plugin(args, world):
    """Puts the compiled plugin into WORLD where asked for (this machine's build, or one
    built inside the Debian system), and checks that tshark loads it, or that it loads no
    compiled plugin where the Lua dissector is to decode. True when so, False when not
    (said), None when the system cannot build the plugin (NOT RUN)."""
    if args.with_plugin:
        plugin = args.plugin if world.root == "/" else world.build_plugin()
        if plugin is None:
            print("NOT RUN: %s has no Wireshark development files to build the plugin with" %
                  world.root)
            return None
        installed = world.install_plugin(plugin)
    listed = world.plugin_listed()
    if args.with_plugin and listed != installed:
        print("FAULT: tshark loads %s, not the plugin built for this test (%s):\n%s" %
              (listed or "no " + PLUGIN_FILE, installed,
               world.tshark(["-G", "plugins"]).stdout))
        return False
    if not args.with_plugin and listed:
        print("FAULT: tshark loads a compiled plugin installed for every user, %s, so the "
              "Lua dissector would not be what decodes" % listed)
        return False
    if listed:
        print("tshark loads the compiled plugin " + listed)
    return True


def check(args, world):
    with tempfile.TemporaryDirectory() as folder:
        messages, tally, faults, report, unmapped = run(
            args.databases, args.program, args.bus_lib, world, folder)
    frames = sum(good + bad for good, bad in tally.values())
    wrong = sum(bad for _, bad in tally.values())
    print("%d signals, %d signal values in %d messages compared: %d wrong" %
          (len(tally), frames, len(messages), wrong))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults or not tally else 0


def corpus(args, world):
    """Per database and in total: signals decoded exactly in every frame, signals reported
    as not expressible, signals wrong."""
    total = [0, 0, 0, 0]  # signals, exact, reported, wrong
    failures = 0
    for path in args.databases:
        with tempfile.TemporaryDirectory() as folder:
            try:
                messages, tally, faults, report, unmapped = run(
                    [path], args.program, args.bus_lib, world, folder, profile_checks=False)
            except Refused as error:  # canmatrix reads no message of it
                print("%-40s refused by orvane-can-signals: %s" % (os.path.basename(path), error))
                continue
            except Exception as error:  # a database that fails as a whole
                print("%s: FAILED: %s" % (os.path.basename(path), error))
                failures += 1
                continue
        frames, _ = load_database(path)
        count = sum(len(frame.signals) for frame in frames)
        exact = sum(1 for good, bad in tally.values() if bad == 0 and good > 0)
        wrong = sum(1 for good, bad in tally.values() if bad > 0)
        reported = count - len(tally)
        total = [a + b for a, b in zip(total, [count, exact, reported, wrong])]
        print("%-40s %5d signals: %6.2f %% exact, %6.2f %% not expressible, %d wrong" %
              (os.path.basename(path), count, 100.0 * exact / max(count, 1),
               100.0 * reported / max(count, 1), wrong))
        for line in unmapped:
            print("    not mapped: " + line.split(": ", 1)[1])
        for fault in faults[:5]:
            print("    FAULT: " + fault)
        if wrong or faults:
            failures += 1
    print("TOTAL %d signals in %d databases: %.2f %% exact, %.2f %% not expressible, "
          "%d wrong" % (total[0], len(args.databases), 100.0 * total[1] / max(total[0], 1),
                        100.0 * total[2] / max(total[0], 1), total[3]))
    return failures


if __name__ == "__main__":
    sys.exit(main())
