"""orvane-can-signals in-process: bit layouts and scaling against canmatrix, what is
reported, what is refused, and the files written."""

import contextlib
import decimal
import io
import os
import random
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import orvane_can_signals as signals  # noqa: E402

DATA = os.path.join(HERE, "data")


def run_command(*argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = signals.main(list(argv))
    return status, out.getvalue(), err.getvalue()


def write_into(folder, *databases):
    """The command run on DATABASES with the profile FOLDER/p and the loader in
    FOLDER/plugins."""
    return run_command("--profile", folder + "/p", "--plugin-folder", folder + "/plugins",
                       *databases)


def database_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write(text)
    return path


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(path, name), folder)
                  for path, _, names in os.walk(folder) for name in names)


class Layout(unittest.TestCase):
    """The bits each signal's raw value is made of, as canmatrix itself unpacks them."""

    def test_raw_values_match_canmatrix_unpacking(self):
        rng = random.Random(7)
        frames, _ = signals.load_database(os.path.join(DATA, "cases.dbc"))
        checked = 0
        for frame in frames:
            for signal in frame.signals:
                if signal.is_float:
                    continue
                start = signal.get_startbit(bit_numbering=1)
                positions = signals.signal_bit_positions(start, signal.size,
                                                         signal.is_little_endian)
                if max(positions) >= frame.size * 8:
                    continue
                for _ in range(20):
                    data = bytes(rng.getrandbits(8) for _ in range(frame.size))
                    little, big = frame.bytes_to_bitstrings(data)
                    expected = frame.bitstring_to_signal_list(
                        [signal], big, little, frame.size * 8)[0]
                    raw = sum(((data[p // 8] >> (p % 8)) & 1) << k
                              for k, p in enumerate(positions))
                    if signal.is_signed and raw >= 1 << (signal.size - 1):
                        raw -= 1 << signal.size
                    self.assertEqual(raw, expected, "%s.%s" % (frame.name, signal.name))
                    checked += 1
        self.assertGreater(checked, 0)

    def test_pieces_rebuild_the_raw_value(self):
        # Motorola across three bytes, Intel across bytes, and one bit.
        for start, size, little in [(12, 13, False), (4, 13, False), (20, 12, True),
                                    (0, 1, True), (7, 16, False), (37, 27, True)]:
            positions = signals.signal_bit_positions(start, size, little)
            pieces = signals.bit_pieces(positions)
            data = bytes(random.Random(size).getrandbits(8) for _ in range(8))
            from_pieces = sum(((data[b] >> shift) & ((1 << n) - 1)) << w
                              for b, shift, n, w in pieces)
            from_bits = sum(((data[p // 8] >> (p % 8)) & 1) << k
                            for k, p in enumerate(positions))
            self.assertEqual(from_pieces, from_bits, (start, size, little))

    def test_motorola_positions_run_down_then_into_the_next_byte(self):
        # 12 bits from bit 3 of byte 0: 4 bits there (3..0), then byte 1 from bit 7 down.
        self.assertEqual(signals.signal_bit_positions(3, 12, False),
                         [8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3])


class Scaling(unittest.TestCase):
    """raw * factor + offset comes out as the double nearest the exact decimal result,
    which is what canmatrix's decimal arithmetic gives once made a double."""

    CASES = [("0.024", "-20.016", 10), ("0.1", "0", 16), ("0.25", "0", 16),
             ("-0.001", "2.5", 11), ("0.01", "-327.68", 16), ("1", "-40", 8),
             ("0.000001", "-180", 32), ("3", "0.5", 20), ("0.1", "0", 50)]

    def test_nearest_double(self):
        rng = random.Random(3)
        for factor, offset, size in self.CASES:
            factor, offset = decimal.Decimal(factor), decimal.Decimal(offset)
            expression = signals.scaled_expression(factor, offset, size)
            for raw in [0, 1, 2 ** size - 1] + [rng.randrange(2 ** size) for _ in range(200)]:
                # Lua and Python compute in the same doubles.
                value = eval(expression.replace("raw", "float(%d)" % raw))
                self.assertEqual(value, float(raw * factor + offset),
                                 "%s for raw %d" % (expression, raw))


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
            with open(os.path.join(folder, "p", signals.DISSECTOR_FILE)) as source:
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
                    "--profile", folder + "/profile", "--plugin-folder", folder + "/plugins",
                    os.path.join(DATA, "cases.dbc"), path)
                self.assertEqual(status, 1, name)
                self.assertEqual(out, "", name)
                self.assertTrue(err.startswith("orvane-can-signals: " + folder), err)
                self.assertIn(message, err)
                self.assertTrue(err.endswith("; nothing written\n"), err)
                self.assertEqual(files_below(folder), [name] if text is not None else [])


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
            with open(os.path.join(profile, signals.DISSECTOR_FILE)) as source:
                dissector = source.read()
            with open(os.path.join(profile, signals.TABLES_FILE)) as source:
                tables = source.read()
            self.assertEqual(files_below(folder), ["plugins/" + signals.LOADER_FILE,
                                                   "profile/orvane_can_signals.lua",
                                                   "profile/orvane_can_signals.tables",
                                                   "profile/preferences"])
        self.assertEqual(lines[0], "gui.column.format: \"No.\", \"%m\"")
        self.assertEqual(len(lines), 2)
        token = lines[1].split(": ")[1]
        self.assertIn("databases = \"%s\"" % token, dissector)
        self.assertIn("from body.dbc.", dissector)
        self.assertIn("\ndatabases\t%s\n" % token, tables)

    def test_tables_hold_the_fields_of_the_lua_dissector(self):
        """The compiled plugin and the Lua dissector show the same fields, of the same
        types, and decode every signal the Lua decodes."""
        messages, _, _ = signals.convert([os.path.join(DATA, "cases.dbc"),
                                          os.path.join(DATA, "body.dbc")])
        lua, token = signals.lua_dissector(messages, ["cases.dbc", "body.dbc"])
        tables = signals.plugin_tables(messages, ["cases.dbc", "body.dbc"], token)
        lua_fields = sorted(re.findall(r'field\("(\w+)", "([^"]+)"', lua))
        table_fields = sorted((line.split("\t")[3], line.split("\t")[1])
                              for line in tables.splitlines() if line.startswith("signal\t"))
        self.assertEqual(table_fields, lua_fields)
        for m, message in enumerate(messages, 1):
            decoded = {index for index, _, _, _ in signals.decode_steps(message)}
            in_lua = {int(i) - 1 for i in re.findall(r"t:add\(F\[%d\]\[(\d+)\]" % m, lua)}
            self.assertEqual(decoded, in_lua, message["name"])

    def test_table_texts_escape_what_would_split_a_line(self):
        self.assertEqual(signals.table_text("a\tb\\c\nd\re"), "a\\tb\\\\c\\nd\\re")

    def test_profile_folders(self):
        folders = {"Personal configuration": "/home/u/.config/wireshark"}
        cases = [("CAN", "/home/u/.config/wireshark/profiles/CAN"),
                 ("Default", "/home/u/.config/wireshark"),
                 ("/srv/profiles/rig", "/srv/profiles/rig")]
        for given, expected in cases:
            self.assertEqual(signals.profile_folder(given, folders), expected)
        for bad in ("", "..", " CAN"):
            with self.assertRaises(signals.Refused):
                signals.profile_folder(bad, folders)

    def test_lua_strings(self):
        self.assertEqual(signals.lua_string('a "b" \\ \u00b0C\n'),
                         '"a \\"b\\" \\\\ \\194\\176C\\010"')


if __name__ == "__main__":
    unittest.main()
