"""The profile's files (dissector, preference, loader) and its folder from its name."""

import os
import re
import shlex
import subprocess
import tempfile
import unittest
from unittest import mock

from command_runs import DATA, files_below, run_command
from orvane_can_signals import Refused
from orvane_can_signals.loader import LOADER, LOADER_FILE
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
                status, _, _ = run_command("--profile-folder", profile, "--plugin-folder",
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
                 ("Default", "/home/u/.config/wireshark")]
        for given, expected in cases:
            self.assertEqual(profile_folder(given, folders), expected)
        for bad in ("", "..", " CAN", "a/b", "/srv/profiles/rig"):
            with self.assertRaises(Refused):
                profile_folder(bad, folders)


class LastLine(unittest.TestCase):
    """Whatever names the profile, the command's last line names one that tshark -C finds
    (Wireshark's own check, with the configuration of a home of its own)."""

    def test_the_profile_named_is_found(self):
        with tempfile.TemporaryDirectory() as home:
            personal = os.path.join(home, ".config", "wireshark")
            cases = [("--profile-folder", os.path.join(home, "elsewhere", "bench")),
                     ("--profile", "CAN bus"), ("--profile", "Default"),
                     ("--profile-folder", os.path.join(personal, "profiles", "rig"))]
            for option, value in cases:
                with self.subTest(value), mock.patch.dict(os.environ, {"HOME": home}):
                    status, out, err = run_command(option, value, os.path.join(DATA, "body.dbc"))
                    self.assertEqual((status, err), (0, ""))
                    last = out.splitlines()[-1]
                    link = re.search(r"\((mkdir -p .*)\), ", last)
                    if link:
                        subprocess.run(link.group(1), shell=True, check=True)
                    name = shlex.split(re.search(r" tshark -C (.*), or the profile ",
                                                 last).group(1))[0]
                    found = subprocess.run(["tshark", "-C", name, "-v"], capture_output=True,
                                           text=True)
                    self.assertEqual(found.returncode, 0, last + "\n" + found.stderr)

    def test_a_name_with_a_slash_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            status, out, err = run_command("--profile", "a/b", "--plugin-folder",
                                           folder + "/plugins", os.path.join(DATA, "body.dbc"))
            self.assertEqual(files_below(folder), [])
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "orvane-can-signals: 'a/b' is not a profile name: Wireshark's "
                              "profile names hold no slash (give a profile's folder with "
                              "--profile-folder); nothing written\n")


class StaleLoader(unittest.TestCase):
    """An earlier release's loader ran each profile's dissector as code, and the command's
    own `tshark -G folders` loads it: it is replaced before tshark runs, so that a profile
    poisoned then cannot run once more. A file of that name that is not ours stays."""

    OLD = ("-- Written by orvane-can-signals: decodes CAN signals with the dissector of the\n"
           "local ok, definitions = pcall(dofile, path)\n")
    FOREIGN = "-- somebody else's plugin\n"

    def test_what_tshark_finds(self):
        for before, seen in ((self.OLD, LOADER), (self.FOREIGN, self.FOREIGN)):
            with self.subTest(before.splitlines()[0]), tempfile.TemporaryDirectory() as home:
                plugins = os.path.join(home, ".local", "lib", "wireshark", "plugins")
                os.makedirs(plugins)
                loader = os.path.join(plugins, LOADER_FILE)
                with open(loader, "w") as out:
                    out.write(before)
                # A tshark that keeps the loader it would load, and reports no folders.
                bin_folder = os.path.join(home, "bin")
                os.makedirs(bin_folder)
                with open(os.path.join(bin_folder, "tshark"), "w") as out:
                    out.write('#!/bin/sh\ncp "%s" "%s/seen"\n' % (loader, home))
                os.chmod(os.path.join(bin_folder, "tshark"), 0o755)
                environment = {"HOME": home, "PATH": bin_folder + os.pathsep + os.environ["PATH"]}
                with mock.patch.dict(os.environ, environment):
                    status, _, err = run_command("--profile", "car", os.path.join(DATA, "body.dbc"))
                with open(os.path.join(home, "seen")) as source:
                    self.assertEqual(source.read(), seen)
                self.assertEqual((status, err), (0, ""))


if __name__ == "__main__":
    unittest.main()
