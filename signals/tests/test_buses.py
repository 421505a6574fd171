"""Databases bound to buses, the nodes each message names, the command line that binds them,
and the profile files that the buses, J1939 and diagnostics set."""

import contextlib
import io
import os
import tempfile
import unittest

from command_runs import DATA, database_file, run_command
from orvane_can_signals.buses import bus_name
from orvane_can_signals.command import convert, main
from orvane_can_signals.fields import table_kind
from orvane_can_signals.lua import lua_dissector
from orvane_can_signals.profiles import (J1939_DECODE_AS, UDS_DECODE_AS, with_decode_as,
                                         with_preferences)
from orvane_can_signals.tables import plugin_tables

POWERTRAIN, CHASSIS = os.path.join(DATA, "powertrain.dbc"), os.path.join(DATA, "chassis.dbc")


def command_line_refusal(*argv):
    """The status and standard error of a command line that the command refuses."""
    err = io.StringIO()
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
        try:
            main(list(argv))
        except SystemExit as ended:
            return ended.code, err.getvalue()
    return 0, err.getvalue()


class Buses(unittest.TestCase):
    """A database given with --bus decodes that bus alone; one without, every bus."""

    def test_the_same_identifier_on_two_buses(self):
        profile = convert([os.path.join(DATA, "j1939.dbc")], [("0", POWERTRAIN), ("1", CHASSIS)])
        self.assertEqual(profile["buses"], ["0", "1"])
        self.assertEqual(sorted((m["bus"] or "", table_kind(m), m["id"], m["name"])
                                for m in profile["messages"]), [
            ("", "j1939", 0, "TSC1"), ("", "j1939", 61444, "EEC1"),
            ("", "j1939", 65226, "DM1"), ("", "j1939", 65265, "CCVS"),
            ("0", "standard", 256, "EngineA"), ("0", "standard", 512, "EngineTemps"),
            ("0", "standard", 1024, "Status"),
            ("1", "standard", 256, "BrakeB"), ("1", "standard", 768, "SteeringC")])

    def test_the_same_identifier_twice_on_one_bus(self):
        with tempfile.TemporaryDirectory() as folder:
            other = database_file(folder, "other.dbc", 'VERSION ""\n\nBO_ 256 Shifter: 1 X\n'
                                  ' SG_ Lever : 0|2@1+ (1,0) [0|3] "" X\n')
            status, out, _ = run_command("--profile-folder", folder + "/p", "--plugin-folder",
                                         folder + "/plugins", "--bus", "0", POWERTRAIN,
                                         "--bus", "1", CHASSIS, "--bus", "0", other)
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertIn("not mapped: %s: Shifter: identifier 0x100 is already decoded as "
                      "EngineA of powertrain.dbc" % other, lines)
        self.assertIn("%s (bus 0): 0 of 1 signals in 0 messages" % other, lines)

    def test_bus_names(self):
        for given, expected in [("0", "0"), ("007", "7"), ("12", "12"), ("can0", "can0"),
                                ("vcan 1", "vcan 1")]:
            self.assertEqual(bus_name(given), expected)
        for given in ["", " can0", "can0 ", "can\t0", "can\n0"]:
            with self.assertRaises(ValueError, msg=repr(given)):
                bus_name(given)

    def test_command_lines_refused(self):
        for arguments, reason in [
                ([], "give at least one database"),
                (["--bus", " can0", POWERTRAIN], "argument --bus: ' can0' names no bus"),
                (["--bus", "0"], "argument --bus: expected 2 arguments"),
                (["--diagnostics", "7E0-", POWERTRAIN], "'7E0-' is not an identifier")]:
            with tempfile.TemporaryDirectory() as folder:
                status, err = command_line_refusal("--profile-folder", folder + "/p", *arguments)
                self.assertEqual((status, os.listdir(folder)), (2, []), arguments)
                self.assertIn(reason, err, arguments)


class Nodes(unittest.TestCase):
    """The sender and receivers that the Source and Destination columns show."""

    def test_senders_and_receivers(self):
        profile = convert([POWERTRAIN])
        nodes = {m["name"]: (m["sender"], m["receivers"]) for m in profile["messages"]}
        # Status is sent by no node (Vector__XXX) and read by none.
        self.assertEqual(nodes, {"EngineA": ("Engine", "Gateway, Dashboard"),
                                 "EngineTemps": ("Engine", "Dashboard"), "Status": ("", "")})

    def test_tables_name_buses_nodes_and_addresses(self):
        profile = convert([os.path.join(DATA, "j1939.dbc")], [
            ("0", POWERTRAIN), ("can0", os.path.join(DATA, "body.dbc"))])
        lua, token = lua_dissector(profile, ["x"])
        lines = plugin_tables(profile, ["x"], token).splitlines()
        self.assertEqual([line for line in lines if line.split("\t")[0] in ("bus", "address")], [
            "bus\t1\t0", "bus\t2\tcan0", "address\t0\t0\tEngine", "address\t0\t3\tTransmission",
            "address\t0\t11\tBrakes", "address\t0\t23\tCab"])
        messages = {line.split("\t")[3]: line.split("\t")[1:3] + line.split("\t")[7:]
                    for line in lines if line.startswith("message\t")}
        self.assertEqual(messages["EngineA"], ["standard", "256", "1", "Engine",
                                               "Gateway, Dashboard"])
        self.assertEqual(messages["Doors"], ["standard", "768", "2", "Body", "Body"])
        self.assertEqual(messages["TSC1"], ["j1939", "0", "0", "Transmission", "Engine"])
        # The Lua puts the same messages into the same sets, S[1] being every bus's.
        for decoder in ('S[2].standard[256] = function', 'S[3].standard[768] = function',
                        'S[1].j1939[0] = function', 'S[2] = { bus = "0",',
                        'S[1].nodes[3] = "Transmission"',
                        'return "EngineA", "Engine", "Gateway, Dashboard"',
                        'return "Status", nil, nil'):
            self.assertIn(decoder, lua)


class ProfileFiles(unittest.TestCase):
    """What the command sets in the profile's preferences and Decode As, keeping the rest."""

    def test_preferences_set_and_cleared(self):
        theirs = ("# mine\ngui.column.format: a\niso15765.can.ids: 0x100\n"
                  "#can_signals.databases: x\n")
        with_ids = with_preferences(theirs, {"can_signals.databases": "t1",
                                             "iso15765.can.ids": "0x7e0-0x7ef"})
        self.assertEqual(with_ids, "# mine\ngui.column.format: a\ncan_signals.databases: t1\n"
                                   "iso15765.can.ids: 0x7e0-0x7ef\n")
        self.assertEqual(with_preferences(with_ids, {"can_signals.databases": "t2",
                                                     "iso15765.can.ids": None}),
                         "# mine\ngui.column.format: a\ncan_signals.databases: t2\n")

    def test_decode_as_entries(self):
        j1939 = "decode_as_entry: can.subdissector,0,(none),J1939\n"
        uds = "decode_as_entry: iso15765.subdissector,0,(none),UDS\n"
        canopen = "decode_as_entry: can.subdissector,0,(none),CANopen\n"
        header = '# "Decode As" entries file for Wireshark\'s profile; see Analyze > Decode As.\n'
        theirs = "# Wireshark's\ndecode_as_entry: udp.port,5000,(none),RTP\n"
        for entries, wanted, expected in [
                ("", [], ""),
                ("", [J1939_DECODE_AS, UDS_DECODE_AS], header + j1939 + uds),
                # The user's other entries stay; their choice for a table that the profile
                # needs gives way; the command's own go once they are not needed.
                (theirs + canopen, [J1939_DECODE_AS], theirs + j1939),
                (theirs + j1939 + uds, [], theirs),
                (theirs + canopen, [UDS_DECODE_AS], theirs + canopen + uds),
                (header + j1939, [], "")]:
            self.assertEqual(with_decode_as(entries, wanted), expected, (entries, wanted))


if __name__ == "__main__":
    unittest.main()
