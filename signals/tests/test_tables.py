"""The compiled plugin's tables beside the Lua dissector."""

import os
import re
import unittest

from command_runs import DATA
from orvane_can_signals.command import convert
from orvane_can_signals.lua import lua_dissector
from orvane_can_signals.tables import decode_steps, plugin_tables, table_text


class Tables(unittest.TestCase):

    def test_tables_hold_the_fields_of_the_lua_dissector(self):
        """The compiled plugin and the Lua dissector show the same fields, of the same
        types, and decode every signal the Lua decodes."""
        converted = convert([os.path.join(DATA, "cases.dbc"), os.path.join(DATA, "body.dbc")])
        lua, token = lua_dissector(converted, ["cases.dbc", "body.dbc"])
        tables = plugin_tables(converted, ["cases.dbc", "body.dbc"], token)
        lua_fields = sorted(re.findall(r'field\("(\w+)", "([^"]+)"', lua))
        table_fields = sorted((line.split("\t")[3], line.split("\t")[1])
                              for line in tables.splitlines() if line.startswith("signal\t"))
        self.assertEqual(table_fields, lua_fields)
        for m, message in enumerate(converted["messages"], 1):
            decoded = {index for index, _, _, _ in decode_steps(message)}
            in_lua = {int(i) - 1 for i in re.findall(r"t:add\(F\[%d\]\[(\d+)\]" % m, lua)}
            self.assertEqual(decoded, in_lua, message["name"])

    def test_table_texts_escape_what_would_split_a_line(self):
        self.assertEqual(table_text("a\tb\\c\nd\re"), "a\\tb\\\\c\\nd\\re")


if __name__ == "__main__":
    unittest.main()
