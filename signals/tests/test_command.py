"""The command as a user runs it: what is reported, what is refused."""

import os
import tempfile
import unittest

from command_runs import DATA, database_file, files_below, run_command, write_into
from orvane_can_signals.lua import DISSECTOR_FILE


class Reports(unittest.TestCase):
    """What cannot be expressed is named with its reason; the rest is written."""

    def test_unexpressible_signals_are_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            status, out, err = write_into(folder, os.path.join(DATA, "unexpressible.dbc"))
        self.assertEqual((status, err), (0, ""))
        path = os.path.join(DATA, "unexpressible.dbc")
        self.assertEqual([line for line in out.splitlines() if "unexpressible" in line], [
            path + ": 4 of 7 signals in 2 messages",
            "not mapped: %s: Fine (0x12C).Beyond: lies beyond the message's 8 bytes" % path,
            "not mapped: %s: Fine (0x12C).Half: a float of 16 bits, which is not "
            "expressible (32 or 64)" % path,
            "not mapped: %s: ExtMux (0x12D).Orphan: multiplexed without naming its "
            "multiplexor in a message of extended multiplexing, which is not expressible" % path,
        ])

    def test_signals_of_an_unread_message_are_left_out(self):
        # canmatrix cannot read the second message (an identifier above 0x7FF without the
        # extended flag) and gives its signal to the first one.
        with tempfile.TemporaryDirectory() as folder:
            path = database_file(
                folder, "lost.dbc",
                'VERSION ""\n\nBO_ 100 Kept: 8 X\n SG_ A : 0|8@1+ (1,0) [0|1] "" X\n'
                '\nBO_ 3000 Lost: 8 X\n SG_ B : 8|8@1+ (1,0) [0|1] "" X\n')
            status, out, _ = write_into(folder, path)
            with open(os.path.join(folder, "p", DISSECTOR_FILE)) as source:
                dissector = source.read()
        self.assertEqual(status, 0)
        self.assertIn("not mapped: %s: line 6 not read: BO_ 3000 Lost: 8 X" % path,
                      out.splitlines())
        self.assertIn("not mapped: %s: B: its message (line 6, BO_ 3000 Lost: 8 X) is not read "
                      "by canmatrix: left out, canmatrix puts it into Kept (0x064)" % path,
                      out.splitlines())
        self.assertIn("can_signals.Kept.A", dissector)
        self.assertNotIn("can_signals.Kept.B", dissector)

    def test_a_factor_that_is_no_number(self):
        # JSON databases can say NaN, which canmatrix takes as a factor.
        with tempfile.TemporaryDirectory() as folder:
            path = database_file(folder, "nan.json", '{"messages": [{"name": "M", "id": 256, '
                                 '"signals": [{"name": "S", "start_bit": 0, "bit_length": 8, '
                                 '"factor": NaN}, {"name": "T", "start_bit": 8, '
                                 '"bit_length": 8}]}]}')
            status, out, _ = write_into(folder, path)
        self.assertEqual(status, 0)
        self.assertIn("not mapped: %s: M (0x100).S: a factor of NaN and an offset of 0, which "
                      "is not expressible" % path, out.splitlines())

    def test_a_second_database_with_the_same_identifier(self):
        with tempfile.TemporaryDirectory() as folder:
            other = database_file(folder, "other.dbc",
                                  'VERSION ""\n\nBO_ 262 Shifter: 2 X\n'
                                  ' SG_ Lever : 0|4@1+ (1,0) [0|15] "" X\n')
            status, out, _ = write_into(folder, os.path.join(DATA, "cases.dbc"), other)
        self.assertEqual(status, 0)
        self.assertIn("not mapped: %s: Shifter: identifier 0x106 is already decoded as Gear "
                      "of cases.dbc" % other, out.splitlines())


class Refusals(unittest.TestCase):
    """A database that cannot be used stops the command before it writes anything."""

    def test_nothing_is_written(self):
        garbage = "this is no database\n"
        with open(os.path.join(DATA, "body.dbc")) as source:
            cut = source.read()[:-60]
        cases = [
            ("missing.dbc", None, "missing.dbc: no such file"),
            ("garbage.dbc", garbage, "garbage.dbc: holds no CAN message"),
            ("cut.dbc", cut, "cut.dbc: the file ends in the middle of line"),
        ]
        for name, text, message in cases:
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, name)
                if text is not None:
                    with open(path, "w") as out:
                        out.write(text)
                status, out, err = run_command(
                    "--profile-folder", folder + "/profile", "--plugin-folder",
                    folder + "/plugins",
                    os.path.join(DATA, "cases.dbc"), path)
                self.assertEqual(status, 1, name)
                self.assertEqual(out, "", name)
                self.assertTrue(err.startswith("orvane-can-signals: " + folder), err)
                self.assertIn(message, err)
                self.assertTrue(err.endswith("; nothing written\n"), err)
                self.assertEqual(files_below(folder), [name] if text is not None else [])


if __name__ == "__main__":
    unittest.main()
