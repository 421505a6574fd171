"""Texts and numbers as the Lua dissector spells them."""

import unittest

import command_runs  # noqa: F401 (the command's modules on the path)
from orvane_can_signals.lua import lua_string


class Literals(unittest.TestCase):

    def test_lua_strings(self):
        self.assertEqual(lua_string('a "b" \\ \u00b0C\n'),
                         '"a \\"b\\" \\\\ \\194\\176C\\010"')


if __name__ == "__main__":
    unittest.main()
