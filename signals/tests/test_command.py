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



# A whole DBC of every kind of statement, a text over two lines among them.
WHOLE = """VERSION "1.0"

NS_ :
    CM_
    VAL_

BS_:

BU_: Body Gateway

BO_ 768 Doors: 2 Body
 SG_ DriverDoor : 0|1@1+ (1,0) [0|1] "" Gateway
 SG_ WindowPosition : 15|7@0+ (1,0) [0|100] "%" Gateway

BO_ 880 EPAS: 8 Gateway
 SG_ GTW_epasControlCheck : 0|8@1+ (0.5,0) [0|127] "deg" Body

CM_ SG_ 880 GTW_epasControlCheck "Two lines:
the second; with a semicolon";
VAL_ 768 DriverDoor 0 "Closed" 1 "Open" ;
"""


def upto(end):
    """WHOLE up to the end of END's first place in it."""
    return WHOLE[:WHOLE.index(end) + len(end)]


class CutFiles(unittest.TestCase):
    """A DBC that ends inside a statement is refused (status 1) and the profile stays as it
    was; one that ends after a whole statement is read."""

    # (the file, the line in which it ends inside a statement or None)
    CASES = [
        (upto(" SG_ GTW_epasControlCheck"), "line 16"),
        (upto("BO_ 880 EPAS"), "line 15"),
        (upto("BO_ 880 EPAS: 8 Gateway\n"), None),
        (upto(" SG_ GTW_epasControlCheck : 0|8@1+ (0.5,"), "line 16"),
        (upto('[0|127] "deg" '), "line 16"),
        (upto('[0|127] "de'), "line 16"),
        (upto('"Two lines:\nthe second;'), "the statement that starts on line 18"),
        (upto('VAL_ 768 DriverDoor 0 "Closed"'), "line 20"),
        (upto('VAL_ 768 DriverDoor 0 "Closed" 1 "Op'), "line 20"),
        (upto('VAL_ 768 DriverDoor 0 "Closed" 1 "Open" ;'), None),
        # A semicolon left out at the end of a whole line, as some writers do.
        (WHOLE.replace('"Open" ;', '"Open"'), None),
        (WHOLE, None),
        (WHOLE.rstrip("\n"), None),
    ]

    def test_a_cut_file_is_refused_and_the_profile_kept(self):
        for text, cut in self.CASES:
            with self.subTest(text[-40:]), tempfile.TemporaryDirectory() as folder:
                profile = os.path.join(folder, "profile")
                arguments = ["--profile-folder", profile, "--plugin-folder",
                             os.path.join(folder, "plugins")]
                self.assertEqual(run_command(*arguments, os.path.join(DATA, "body.dbc"))[0], 0)
                before = files_with_texts(folder)
                path = database_file(folder, "cut.dbc", text)
                status, out, err = run_command(*arguments, path)
                if cut is None:
                    self.assertEqual((status, err), (0, ""))
                    continue
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "orvane-can-signals: %s: the file ends in the middle of "
                                      "%s; nothing written\n" % (path, cut))
                after = files_with_texts(folder)
                del after["cut.dbc"]
                self.assertEqual(after, before)


def files_with_texts(folder):
    texts = {}
    for name in files_below(folder):
        with open(os.path.join(folder, name), "rb") as source:
            texts[name] = source.read()
    return texts


if __name__ == "__main__":
    unittest.main()
