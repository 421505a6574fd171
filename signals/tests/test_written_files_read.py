"""What the command writes, both decoders read: the compiled plugin's reader takes every
message of the tables, and the Lua dissector loads, for every database of the corpus, the
test databases and the hostile ones; what cannot be written so is named with its reason.

CTest passes the paths of the plugin's reader (ORVANE_TABLES_DUMP) and of the corpus
(ORVANE_DBC_CORPUS, left out where it is missing)."""

import glob
import os
import subprocess
import tempfile
import unittest

import hostile_databases as hostile
from command_runs import DATA, HERE, write_into
from orvane_can_signals import Refused
from orvane_can_signals.command import convert
from orvane_can_signals.lua import lua_dissector
from orvane_can_signals.tables import plugin_tables

TABLES_DUMP = os.environ.get("ORVANE_TABLES_DUMP")
CORPUS = os.environ.get("ORVANE_DBC_CORPUS", "")
CORPUS = CORPUS if os.path.isdir(CORPUS) else ""
LUA_TEXTS = os.path.join(HERE, "lua_texts.lua")


def databases(folder):
    """The corpus, the test databases, the virtual bus's, and the hostile ones (written
    into FOLDER)."""
    paths = sorted(glob.glob(os.path.join(CORPUS, "**", "*.dbc"), recursive=True)) if CORPUS \
        else []
    paths += sorted(glob.glob(os.path.join(DATA, "*.dbc")))
    paths.append(os.path.join(HERE, "..", "virtualbus.dbc"))
    for number, (_, text) in enumerate(hostile.TEXTS):
        paths.append(hostile.write(os.path.join(folder, "hostile%d.json" % number),
                                   hostile.database(text, number)))
    # Names a JSON database can leave empty: Wireshark takes no field without a name.
    paths.append(hostile.write(os.path.join(folder, "empty-names.json"), {"messages": [{
        "name": "", "id": 0x100, "length": 8,
        "signals": [{"name": "", "start_bit": 0, "bit_length": 8}]}]}))
    return paths


class BothDecodersRead(unittest.TestCase):

    @unittest.skipUnless(TABLES_DUMP, "ORVANE_TABLES_DUMP names no reader of the tables")
    def test_every_written_file_is_read_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            for path in databases(folder):
                with self.subTest(os.path.basename(path)):
                    try:
                        converted = convert([path])
                    except Refused:  # canmatrix reads no message of it
                        continue
                    lua, token = lua_dissector(converted, [os.path.basename(path)])
                    written = {}
                    for suffix, text in ((".lua", lua),
                                         (".tables", plugin_tables(converted, ["x"], token))):
                        written[suffix] = os.path.join(folder, "written" + suffix)
                        with open(written[suffix], "w", encoding="utf-8",
                                  errors="surrogateescape") as out:
                            out.write(text)
                    read = subprocess.run([TABLES_DUMP, written[".tables"]],
                                          capture_output=True, text=True)
                    self.assertEqual(read.returncode, 0, read.stderr)
                    lines = read.stdout.splitlines()
                    self.assertEqual([line for line in lines if line.startswith("damaged ")], [])
                    self.assertEqual(sum(line.startswith("message ") for line in lines),
                                     len(converted["messages"]))
                    for lua_program in ("lua5.2", "lua5.4"):
                        loaded = subprocess.run([lua_program, LUA_TEXTS, written[".lua"]],
                                                capture_output=True, text=True)
                        self.assertEqual(loaded.returncode, 0, lua_program + loaded.stderr)

    def test_what_the_plugin_could_not_take_is_named(self):
        """A signal beyond the 64 bytes of a CAN FD frame (in a J1939 message of 100 bytes)
        is named; value-table keys of 2^63 and more are written as the plugin reads them."""
        path = os.path.join(DATA, "edges.dbc")
        with tempfile.TemporaryDirectory() as folder:
            status, out, err = write_into(folder, path)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("not mapped: %s: DM1 (0x18FECAFE).Far: lies beyond the 64 bytes of a CAN "
                      "FD frame, which is not expressible" % path, out.splitlines())
        tables = plugin_tables(convert([path]), ["edges.dbc"], "orvane-0")
        self.assertIn("value\t-9223372036854775808\tHalf\nvalue\t-1\tAll\n", tables)
        self.assertNotIn("Never", tables)


if __name__ == "__main__":
    unittest.main()
