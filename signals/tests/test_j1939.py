"""J1939's parameter groups: their arithmetic, and the nodes named by source address."""

import os
import tempfile
import unittest

from command_runs import DATA, database_file, write_into
from orvane_can_signals import j1939
from orvane_can_signals.command import convert
from orvane_can_signals.fields import id_text
from orvane_can_signals.profiles import read_text


class Identifiers(unittest.TestCase):
    def test_group_and_addresses(self):
        # identifier: PGN, source address, destination address (PDU1 only)
        for identifier, pgn, source, destination in [
                (0x0CF00400, 61444, 0x00, None), (0x18FEF10B, 65265, 0x0B, None),
                (0x0C000003, 0, 0x03, 0x00), (0x18EAFF00, 59904, 0x00, 0xFF),
                (0x1CECFF00, 60416, 0x00, 0xFF), (0x03FFFFFF, 0x3FFFF, 0xFF, None),
                (0x00EF1234, 0xEF00, 0x34, 0x12)]:
            self.assertEqual((j1939.parameter_group(identifier), j1939.source_address(identifier),
                              j1939.destination_address(identifier)),
                             (pgn, source, destination), hex(identifier))


class Groups(unittest.TestCase):
    """A parameter group decodes by its PGN, from any source address and priority."""

    def test_groups_are_found_by_their_pgn(self):
        profile = convert([os.path.join(DATA, "j1939.dbc")])
        groups = {m["name"]: (m["j1939"], m["id"], m["can_id"], m["sender"], m["receivers"])
                  for m in profile["messages"]}
        self.assertEqual(groups, {
            "EEC1": (True, 61444, 0x0CF00400, "Engine", "Transmission, Cab"),
            "CCVS": (True, 65265, 0x18FEF10B, "Brakes", "Engine, Cab"),
            "TSC1": (True, 0, 0x0C000003, "Transmission", "Engine"),
            "DM1": (True, 65226, 0x18FECA00, "Engine", "Cab")})
        self.assertEqual(id_text(profile["messages"][2]), "PGN 0")

    def test_nodes_by_address(self):
        # The nodes' NmStationAddress (Cab at 23 sends nothing).
        profile = convert([os.path.join(DATA, "j1939.dbc")])
        self.assertEqual(profile["addresses"], {None: {0: "Engine", 3: "Transmission",
                                                       11: "Brakes", 23: "Cab"}})

    def test_sender_at_the_identifiers_address(self):
        # Without NmStationAddress, a group's one sender is the node at the source address of
        # the group's identifier; the null address 254 names no node.
        with tempfile.TemporaryDirectory() as folder:
            path = database_file(folder, "pg.dbc", "\n".join([
                'VERSION ""', "", "BU_: Pump Valve", "",
                "BO_ 2566844932 Flow: 8 Pump", ' SG_ Rate : 0|8@1+ (1,0) [0|255] "" Valve',
                "BO_ 2566845182 Level: 8 Valve", ' SG_ Fill : 0|8@1+ (1,0) [0|255] "" Pump',
                "", 'BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","J1939PG";',
                'BA_DEF_DEF_ "VFrameFormat" "J1939PG";', ""]))
            profile = convert([path])
        self.assertEqual(profile["addresses"], {None: {4: "Pump"}})

    def test_the_same_group_twice(self):
        with tempfile.TemporaryDirectory() as folder:
            text = read_text(os.path.join(DATA, "j1939.dbc"))
            path = database_file(folder, "again.dbc", text.replace("EEC1", "EEC1b").replace(
                "2364539904", "2364539905"))
            status, out, _ = write_into(folder, os.path.join(DATA, "j1939.dbc"), path)
        self.assertEqual(status, 0)
        self.assertIn("not mapped: %s: EEC1b: PGN 61444 is already decoded as EEC1 of "
                      "j1939.dbc" % path, out.splitlines())


if __name__ == "__main__":
    unittest.main()
