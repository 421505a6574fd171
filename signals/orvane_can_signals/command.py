"""The command line: reads the databases, writes the profile, says what it left out."""

import argparse
import os
import sys

from orvane_can_signals import Refused
from orvane_can_signals.databases import load_database
from orvane_can_signals.lua import DISSECTOR_FILE, lua_dissector
from orvane_can_signals.loader import LOADER, LOADER_FILE
from orvane_can_signals.messages import describe_database
from orvane_can_signals.profiles import (plugin_folder, profile_folder, read_text, use_line,
                                         wireshark_folders, with_preference, write_file)
from orvane_can_signals.tables import TABLES_FILE, plugin_tables


def convert(paths):
    """Reads every database and returns (messages, report lines, unmapped lines), or raises
    Refused for the first database that cannot be used."""
    loaded = [(path, load_database(path)) for path in paths]
    taken = {}
    all_messages, report, unmapped = [], [], []
    for path, (frames, skipped) in loaded:
        messages, problems = describe_database(path, frames, taken)
        signals = sum(len(message["signals"]) for message in messages)
        total = sum(len(frame.signals) for frame in frames)
        report.append("%s: %d of %d signals in %d messages" % (path, signals, total, len(messages)))
        unmapped.extend("%s: %s" % (path, line) for line in skipped + problems)
        all_messages.extend(messages)
    return all_messages, report, unmapped


def main(argv=None):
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
    parser.add_argument("databases", nargs="+", metavar="DATABASE")
    args = parser.parse_args(argv)
    sources = [os.path.basename(path) for path in args.databases]
    try:
        messages, report, unmapped = convert(args.databases)
        folders = wireshark_folders()
        profile = (os.path.abspath(args.profile_folder) if args.profile_folder else
                   profile_folder(args.profile, folders))
        plugins = plugin_folder(args.plugin_folder, folders)
        dissector = os.path.join(profile, DISSECTOR_FILE)
        loader = os.path.join(plugins, LOADER_FILE)
        # Every file's text is made before the first is written, so that a refusal leaves
        # the profile as it was.
        text, token = lua_dissector(messages, sources)
        files = [(dissector, text),
                 (os.path.join(profile, TABLES_FILE), plugin_tables(messages, sources, token)),
                 (os.path.join(profile, "preferences"),
                  with_preference(read_text(os.path.join(profile, "preferences")), token)),
                 (loader, LOADER)]
    except (Refused, OSError) as error:
        print("orvane-can-signals: %s; nothing written" % error, file=sys.stderr)
        return 1
    try:
        for path, text in files:
            write_file(path, text)
    except OSError as error:
        print("orvane-can-signals: %s" % error, file=sys.stderr)
        return 1
    for line in report:
        print(line)
    for line in unmapped:
        print("not mapped: " + line)
    print("Wrote %s (%d messages, %d signals)" %
          (dissector, len(messages), sum(len(m["signals"]) for m in messages)))
    print("Wrote %s (read by the compiled plugin, where one is installed for this "
          "Wireshark)" % os.path.join(profile, TABLES_FILE))
    print("Wrote %s" % loader)
    print(use_line(profile, folders))
    return 0
