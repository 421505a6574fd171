"""The command line: reads the databases, writes the profile, says what it left out."""

import argparse
import os
import sys

from orvane_can_signals import Refused
from orvane_can_signals.buses import bus_name
from orvane_can_signals.databases import load_database
from orvane_can_signals.diagnostics import (identifier_ranges, iso_tp_preferences,
                                            marked_identifiers, merged_ranges, ranges_shown)
from orvane_can_signals.j1939 import node_addresses
from orvane_can_signals.lua import DISSECTOR_FILE, lua_dissector
from orvane_can_signals.loader import LOADER, LOADER_FILE
from orvane_can_signals.messages import describe_database
from orvane_can_signals.profiles import (DECODE_AS_FILE, J1939_DECODE_AS, PREFERENCE,
                                         UDS_DECODE_AS, plugin_folder, profile_folder, read_text,
                                         replace_stale_loader, use_line, wireshark_folders,
                                         with_decode_as, with_preferences, write_file)
from orvane_can_signals.tables import TABLES_FILE, plugin_tables


def convert(paths, bound=(), given_diagnostics=()):
    """Reads every database (PATHS for every bus, BOUND as (bus, path) for one bus each)
    and returns what the profile holds as a record: its messages, the report's lines, the
    unmapped lines, the buses in the order given, the diagnostic identifiers (those
    GIVEN_DIAGNOSTICS and those the databases mark, merged) and the J1939 nodes' names by
    bus and source address. Raises Refused for the first database that cannot be used."""
    loaded = [(bus, path, load_database(path))
              for bus, path in [(None, path) for path in paths] + list(bound)]
    diagnostics = merged_ranges(list(given_diagnostics) + marked_identifiers(
        frame for _, _, (frames, _) in loaded for frame in frames))
    profile = {"messages": [], "report": [], "unmapped": [], "buses": [],
               "diagnostics": diagnostics, "addresses": {}}
    taken = {}
    for bus, path, (frames, skipped) in loaded:
        messages, problems = describe_database(path, frames, taken, bus, diagnostics)
        signals = sum(len(message["signals"]) for message in messages)
        total = sum(len(frame.signals) for frame in frames)
        where = path if bus is None else "%s (bus %s)" % (path, bus)
        profile["report"].append("%s: %d of %d signals in %d messages" %
                                 (where, signals, total, len(messages)))
        profile["unmapped"].extend("%s: %s" % (path, line) for line in skipped + problems)
        profile["messages"].extend(messages)
        if bus is not None and bus not in profile["buses"]:
            profile["buses"].append(bus)
        names = profile["addresses"].setdefault(bus, {})
        for address, name in node_addresses(frames, messages).items():
            names.setdefault(address, name)
    return profile


def diagnostics_argument(text):
    try:
        return identifier_ranges(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def command_line(argv):
    parser = argparse.ArgumentParser(
        prog="orvane-can-signals",
        description="Writes a Wireshark configuration profile that decodes the signals of "
                    "CAN databases (DBC, ARXML, KCD, SYM, ...) in every CAN capture.")
    profile = parser.add_mutually_exclusive_group(required=True)
    profile.add_argument("--profile", metavar="NAME",
                         help="the profile's name (created when missing; Default is the "
                              "default profile)")
    profile.add_argument("--profile-folder", metavar="DIR",
                         help="the profile's folder itself, for a Wireshark configuration "
                              "that lies elsewhere")
    parser.add_argument("--plugin-folder", metavar="DIR",
                        help="where the loader goes (default: Wireshark's personal Lua "
                             "plugin folder)")
    parser.add_argument("--bus", nargs=2, action="append", default=[],
                        metavar=("CHANNEL", "DATABASE"),
                        help="DATABASE decodes the bus CHANNEL alone: a channel number of "
                             "orvane_can_extcap (its interface value) or another capture's "
                             "interface name, e.g. can0")
    parser.add_argument("--diagnostics", action="append", default=[], metavar="IDS",
                        type=diagnostics_argument,
                        help="identifiers whose frames Wireshark decodes as ISO-TP and UDS, "
                             "in hexadecimal, e.g. 7E0-7EF,7DF (8 digits: extended)")
    parser.add_argument("databases", nargs="*", metavar="DATABASE",
                        help="a database that decodes every bus")
    args = parser.parse_args(argv)
    if not args.databases and not args.bus:
        parser.error("give at least one database")
    try:
        args.bus = [(bus_name(channel), path) for channel, path in args.bus]
    except ValueError as error:
        parser.error("argument --bus: %s" % error)
    args.diagnostics = [entry for ranges in args.diagnostics for entry in ranges]
    return args


def decode_as_wanted(profile):
    """The Decode As entries the profile needs: J1939 for its parameter groups, UDS for its
    diagnostics."""
    return [entry for entry, needed in (
        (J1939_DECODE_AS, any(message.get("j1939") for message in profile["messages"])),
        (UDS_DECODE_AS, bool(profile["diagnostics"]))) if needed]


def main(argv=None):
    args = command_line(argv)
    sources = [os.path.basename(path) for path in args.databases] + [
        "%s (bus %s)" % (os.path.basename(path), bus) for bus, path in args.bus]
    try:
        converted = convert(args.databases, args.bus, args.diagnostics)
        messages = converted["messages"]
        replace_stale_loader(plugin_folder(args.plugin_folder, {}), LOADER_FILE, LOADER)
        folders = wireshark_folders()
        profile = (os.path.abspath(args.profile_folder) if args.profile_folder else
                   profile_folder(args.profile, folders))
        plugins = plugin_folder(args.plugin_folder, folders)
        dissector = os.path.join(profile, DISSECTOR_FILE)
        loader = os.path.join(plugins, LOADER_FILE)
        decode_as = os.path.join(profile, DECODE_AS_FILE)
        wanted = decode_as_wanted(converted)
        # Every file's text is made before the first is written, so that a refusal leaves
        # the profile as it was.
        text, token = lua_dissector(converted, sources)
        settings = {PREFERENCE: token, **iso_tp_preferences(converted["diagnostics"])}
        files = [(dissector, text),
                 (os.path.join(profile, TABLES_FILE), plugin_tables(converted, sources, token)),
                 (os.path.join(profile, "preferences"),
                  with_preferences(read_text(os.path.join(profile, "preferences")), settings))]
        entries = with_decode_as(read_text(decode_as), wanted)
        if entries or os.path.exists(decode_as):
            files.append((decode_as, entries))
        files.append((loader, LOADER))
    except (Refused, OSError) as error:
        print("orvane-can-signals: %s; nothing written" % error, file=sys.stderr)
        return 1
    try:
        for path, text in files:
            write_file(path, text)
    except OSError as error:
        print("orvane-can-signals: %s" % error, file=sys.stderr)
        return 1
    for line in converted["report"]:
        print(line)
    for line in converted["unmapped"]:
        print("not mapped: " + line)
    if converted["diagnostics"]:
        print("Diagnostics: ISO-TP and UDS on %s" % ranges_shown(converted["diagnostics"]))
    print("Wrote %s (%d messages, %d signals)" %
          (dissector, len(messages), sum(len(m["signals"]) for m in messages)))
    print("Wrote %s (read by the compiled plugin, where one is installed for this "
          "Wireshark)" % os.path.join(profile, TABLES_FILE))
    if wanted:
        print("Wrote %s (%s)" % (decode_as, ", ".join(
            "%s for %s" % (name, table) for table, name in wanted)))
    print("Wrote %s" % loader)
    print(use_line(profile, folders))
    return 0
