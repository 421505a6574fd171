"""No text of a database, its file name or the profile's name gets in but as data.

In the files orvane-can-signals writes, the Lua compiles, under Lua 5.2 (Wireshark 4.0) and
5.4 (4.4, 4.6), to exactly the statements of the same database with plain texts; the Lua and
the compiled plugin's own reader of the tables give Wireshark every text as it was; the
preferences get their one line.

The compiled plugin's reader runs as orvane_tables_dump, whose path CTest passes in
ORVANE_TABLES_DUMP. ORVANE_SIGNALS_SEED repeats a run of the random databases."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import hostile_databases as hostile
from command_runs import HERE, run_command
from orvane_can_signals.command import convert
from orvane_can_signals.lua import DISSECTOR_FILE, lua_dissector
from orvane_can_signals.tables import TABLES_FILE, plugin_tables

LUAS = [("lua5.2", "luac5.2"), ("lua5.4", "luac5.4")]  # Wireshark 4.0's, 4.4's and 4.6's
TABLES_DUMP = os.environ.get("ORVANE_TABLES_DUMP")
LUA_TEXTS = os.path.join(HERE, "lua_texts.lua")
RANDOM_DATABASES = 40


def plain_copy(path, folder):
    """PATH copied into FOLDER under a plain name of its own, so that a tool's output never
    holds a hostile path."""
    handle, copy = tempfile.mkstemp(dir=folder, prefix="copy-")
    os.close(handle)
    shutil.copyfile(path, copy)
    return copy


def lua_structure(path, luac):
    """What the compiler makes of the Lua at PATH: per function its lines and instruction
    count, per instruction its line and operation; constants (the texts) left out."""
    result = subprocess.run([luac, "-l", "-p", path], capture_output=True)
    listing = result.stdout.decode("utf-8", "replace")
    assert result.returncode == 0, result.stderr.decode("utf-8", "replace")
    structure = []
    for line in listing.splitlines():
        head = re.match(r"(main|function) <.*:(\d+),(\d+)> \((\d+) instructions?", line)
        step = re.match(r"\s*\d+\s+\[(\d+)\]\s+([A-Z_0-9]+)", line)
        if head:
            structure.append(head.groups())
        elif step:
            structure.append(step.groups())
    return structure


def texts_read(command):
    """The output of orvane_tables_dump or lua_texts.lua, hexadecimal decoded: the token,
    the messages (kind, id, name), the fields (abbrev, label) in order, and the value names
    per field."""
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    read = {"messages": set(), "fields": [], "values": {}}

    def text(column):
        return b"" if column == "-" else bytes.fromhex(column)

    for line in result.stdout.splitlines():
        kind, *columns = line.split(" ")
        if kind == "databases":
            read["databases"] = text(columns[0])
        elif kind == "message":
            read["messages"].add((columns[0], int(columns[1]), text(columns[2])))
        elif kind == "signal":
            read["fields"].append((text(columns[0]), text(columns[1])))
        elif kind == "value":
            read["values"].setdefault(read["fields"][-1][0], {})[int(columns[0])] = \
                text(columns[1])
    return read


def utf8(text):
    """TEXT as Wireshark gets it: UTF-8; U+DC80 to U+DCFF, which stand for bytes that are no
    UTF-8, as those bytes; any other lone surrogate (which no UTF-8 holds) as U+FFFD."""
    return re.sub("[\ud800-\udc7f\udd00-\udfff]", "\ufffd", text).encode(
        "utf-8", "surrogateescape")


def expected_texts(database):
    """What Wireshark must be given for DATABASE: message names and field names made of
    letters, digits and underscores, labels with the unit in brackets, value names."""
    messages, fields, values = set(), [], {}
    database = json.loads(json.dumps(database))  # as read: a surrogate pair is one character
    for message in database["messages"]:
        name = re.sub(r"[^A-Za-z0-9_]", "_", message["name"])
        messages.add(("standard", message["id"], name.encode()))
        for signal in message["signals"]:
            abbrev = ("can_signals.%s.%s" % (name, re.sub(r"[^A-Za-z0-9_]", "_",
                                                            signal["name"]))).encode()
            label = signal["name"] + (" [%s]" % signal["unit"] if signal.get("unit") else "")
            fields.append((abbrev, utf8(label)))
            # Entries of raw values the (unsigned) signal cannot have are left out.
            names = {int(raw): utf8(text) for raw, text in signal.get("values", {}).items()
                     if int(raw) < 2 ** signal["bit_length"]}
            if names:
                values[abbrev] = names
    return messages, fields, values


class NoWayIn(unittest.TestCase):

    def setUp(self):
        missing = [tool for pair in LUAS for tool in pair if not shutil.which(tool)]
        self.assertEqual(missing, [], "scripts/install-deps installs Lua 5.2 and 5.4")

    def check_lua(self, dissector, plain_dissector, database, folder):
        """The dissector compiles to the plain one's statements, and gives Wireshark the
        database's texts."""
        copy, plain_copy_ = plain_copy(dissector, folder), plain_copy(plain_dissector, folder)
        messages, fields, values = expected_texts(database)
        for lua, luac in LUAS:
            self.assertEqual(lua_structure(copy, luac), lua_structure(plain_copy_, luac), luac)
            read = texts_read([lua, LUA_TEXTS, copy])
            self.assertEqual((read["messages"], read["fields"]), (messages, fields), lua)
            # The Lua hands Wireshark the value names of unscaled integers itself.
            native = {abbrev: names for abbrev, names in values.items()
                      if abbrev in read["values"]}
            self.assertEqual(read["values"], native, lua)
        return read["databases"]

    def check_tables(self, tables, database, token, folder):
        if not TABLES_DUMP:
            return
        read = texts_read([TABLES_DUMP, plain_copy(tables, folder)])
        messages, fields, values = expected_texts(database)
        self.assertEqual((read["databases"], read["messages"], read["fields"], read["values"]),
                         (token, messages, fields, values))

    def command_run(self, folder, text, database):
        """The command run on DATABASE, stored under a file name made of TEXT, into a profile
        folder of that name; the profile's folder."""
        path = hostile.write(os.path.join(folder, hostile.file_name(text)), database)
        profile = os.path.join(folder, hostile.file_name(text, suffix=""))
        status, out, err = run_command("--profile-folder", profile, "--plugin-folder",
                                       os.path.join(folder, "plugins"), path)
        self.assertEqual((status, err), (0, ""))
        return profile

    def test_hostile_texts_stay_data(self):
        """Every hostile text at once in the database's texts, its file name and the profile's
        name, against the same database with plain texts."""
        for what, text in hostile.TEXTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                database = hostile.database(text)
                profile = self.command_run(folder, text, database)
                plain = self.command_run(folder, "plain", hostile.twin(database))
                token = self.check_lua(os.path.join(profile, DISSECTOR_FILE),
                                       os.path.join(plain, DISSECTOR_FILE), database,
                                       folder)
                self.check_tables(os.path.join(profile, TABLES_FILE), database, token,
                                  folder)
                with open(os.path.join(profile, "preferences")) as source:
                    self.assertEqual(source.read().splitlines()[-1],
                                     "can_signals.databases: " + token.decode())

    def test_random_texts_stay_data(self):
        """The command's writers on random databases, of texts that mix what ends strings,
        comments, lines and columns with characters of every kind."""
        seed = os.environ.get("ORVANE_SIGNALS_SEED")
        rng, seed = hostile.seeded(int(seed) if seed else None)
        print("random databases: seed %d (ORVANE_SIGNALS_SEED=%d repeats them)" % (seed, seed),
              file=sys.stderr)
        for number in range(RANDOM_DATABASES):
            database = hostile.random_database(rng)
            sources = [hostile.random_text(rng)]
            with self.subTest(seed=seed, database=number), \
                    tempfile.TemporaryDirectory() as folder:
                written = {}
                for name, db, names in (("hostile", database, sources),
                                        ("plain", hostile.twin(database), ["plain.json"])):
                    path = hostile.write(os.path.join(folder, name + ".json"), db)
                    converted = convert([path])
                    unmapped = converted["unmapped"]
                    self.assertEqual(unmapped, [])
                    lua, token = lua_dissector(converted, names)
                    written[name] = (lua, plugin_tables(converted, names, token), token)
                    for suffix, text in ((".lua", lua), (".tables", written[name][1])):
                        with open(os.path.join(folder, name + suffix), "w", encoding="utf-8",
                                  errors="surrogateescape") as out:
                            out.write(text)
                self.check_lua(os.path.join(folder, "hostile.lua"),
                               os.path.join(folder, "plain.lua"), database, folder)
                self.check_tables(os.path.join(folder, "hostile.tables"), database,
                                  written["hostile"][2].encode(), folder)


if __name__ == "__main__":
    unittest.main()
