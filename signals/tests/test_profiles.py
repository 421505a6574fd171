"""The profile's files (dissector, preference, loader) and its folder from its name."""

import os
import tempfile
import unittest

from command_runs import DATA, files_below, run_command
from orvane_can_signals import Refused
from orvane_can_signals.loader import LOADER_FILE
from orvane_can_signals.lua import DISSECTOR_FILE
from orvane_can_signals.profiles import profile_folder
from orvane_can_signals.tables import TABLES_FILE


class Files(unittest.TestCase):
    """The profile's files: the dissector, the preference that selects it, the loader."""

    def test_preference_replaced_and_other_lines_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            profile = os.path.join(folder, "profile")
            os.makedirs(profile)
            with open(os.path.join(profile, "preferences"), "w") as out:
                out.write("gui.column.format: \"No.\", \"%m\"\n"
                          "can_signals.databases: orvane-0000000000000000\n")
            for database in ("cases.dbc", "body.dbc"):
                status, _, _ = run_command("--profile", profile, "--plugin-folder",
                                           folder + "/plugins", os.path.join(DATA, database))
                self.assertEqual(status, 0)
            with open(os.path.join(profile, "preferences")) as source:
                lines = source.read().splitlines()
            with open(os.path.join(profile, DISSECTOR_FILE)) as source:
                dissector = source.read()
            with open(os.path.join(profile, TABLES_FILE)) as source:
                tables = source.read()
            self.assertEqual(files_below(folder), ["plugins/" + LOADER_FILE,
                                                   "profile/orvane_can_signals.lua",
                                                   "profile/orvane_can_signals.tables",
                                                   "profile/preferences"])
        self.assertEqual(lines[0], "gui.column.format: \"No.\", \"%m\"")
        self.assertEqual(len(lines), 2)
        token = lines[1].split(": ")[1]
        self.assertIn("databases = \"%s\"" % token, dissector)
        self.assertIn("from body.dbc.", dissector)
        self.assertIn("\ndatabases\t%s\n" % token, tables)

    def test_profile_folders(self):
        folders = {"Personal configuration": "/home/u/.config/wireshark"}
        cases = [("CAN", "/home/u/.config/wireshark/profiles/CAN"),
                 ("Default", "/home/u/.config/wireshark"),
                 ("/srv/profiles/rig", "/srv/profiles/rig")]
        for given, expected in cases:
            self.assertEqual(profile_folder(given, folders), expected)
        for bad in ("", "..", " CAN"):
            with self.assertRaises(Refused):
                profile_folder(bad, folders)


if __name__ == "__main__":
    unittest.main()
