"""The diagnostic identifiers: given on the command line or marked in a database, and what
they set in the profile (ISO-TP's identifiers, Decode As to UDS)."""

import os
import tempfile
import unittest

from command_runs import DATA, write_into
from orvane_can_signals.diagnostics import identifier_ranges, merged_ranges, ranges_text
from orvane_can_signals.profiles import read_text


class Identifiers(unittest.TestCase):
    def test_ranges(self):
        for text, expected in [
                ("7E0-7EF", [(False, 0x7E0, 0x7EF)]),
                ("7DF,7e0-7E7", [(False, 0x7DF, 0x7DF), (False, 0x7E0, 0x7E7)]),
                ("18DAF100-18DAF1FF", [(True, 0x18DAF100, 0x18DAF1FF)]),
                ("000007E0", [(True, 0x7E0, 0x7E0)]), ("0", [(False, 0, 0)])]:
            self.assertEqual(identifier_ranges(text), expected, text)

    def test_ranges_refused(self):
        for text, reason in [
                ("", "is not an identifier"), ("7E0-", "is not an identifier"),
                ("0x7E0", "is not an identifier"), ("7E0-7E1-7E2", "is not an identifier"),
                ("123456789", "is not an identifier"), ("7E0 ", "is not an identifier"),
                ("800", "is not a range of standard identifiers"),
                ("7EF-7E0", "is not a range of standard identifiers"),
                ("20000000", "is not a range of extended identifiers"),
                ("7E0-18DAF100", "mixes a standard and an extended identifier")]:
            with self.assertRaises(ValueError, msg=text) as raised:
                identifier_ranges(text)
            self.assertIn(reason, str(raised.exception), text)

    def test_ranges_as_wireshark_reads_them(self):
        ranges = merged_ranges([(False, 0x7E8, 0x7EF), (False, 0x7DF, 0x7DF),
                                (False, 0x7E0, 0x7E7), (True, 0x18DA00F1, 0x18DA00F1),
                                (False, 0x700, 0x710), (False, 0x705, 0x706)])
        self.assertEqual((ranges_text(ranges, False), ranges_text(ranges, True)),
                         ("0x700-0x710,0x7df-0x7ef", "0x18da00f1"))


class Profile(unittest.TestCase):
    def test_marked_and_given_identifiers_go_to_iso_tp(self):
        with tempfile.TemporaryDirectory() as folder:
            status, out, _ = write_into(folder, os.path.join(DATA, "diagnostics.dbc"),
                                        "--diagnostics", "7DF,18DAF100-18DAF1FF")
            preferences = read_text(folder + "/p/preferences")
            decode_as = read_text(folder + "/p/decode_as_entries")
            # Written again without diagnostics, the profile has none.
            write_into(folder, os.path.join(DATA, "powertrain.dbc"))
            cleared = (read_text(folder + "/p/preferences"),
                       read_text(folder + "/p/decode_as_entries"))
        path = os.path.join(DATA, "diagnostics.dbc")
        self.assertEqual(status, 0)
        self.assertEqual([line for line in out.splitlines()
                          if line.startswith(("not mapped:", "Diagnostics:"))], [
            "not mapped: %s: EngineRequest (0x7E0): a diagnostic message, decoded by "
            "Wireshark's ISO-TP and UDS instead" % path,
            "not mapped: %s: EngineResponse (0x7E8): a diagnostic message, decoded by "
            "Wireshark's ISO-TP and UDS instead" % path,
            "Diagnostics: ISO-TP and UDS on 0x7DF-0x7E0, 0x7E8, 0x18DAF100-0x18DAF1FF"])
        self.assertIn("\niso15765.can.ids: 0x7df-0x7e0,0x7e8\n"
                      "iso15765.can.extended_ids: 0x18daf100-0x18daf1ff\n", preferences)
        self.assertTrue(decode_as.endswith(
            "\ndecode_as_entry: iso15765.subdissector,0,(none),UDS\n"), decode_as)
        self.assertNotIn("iso15765", cleared[0])
        self.assertEqual(cleared[1], "")


if __name__ == "__main__":
    unittest.main()
