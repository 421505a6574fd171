"""Exact scaling, as the Lua dissector computes it."""

import decimal
import random
import unittest

import command_runs  # noqa: F401 (the command's modules on the path)
from orvane_can_signals.lua import scaled_expression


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
            expression = scaled_expression(factor, offset, size)
            for raw in [0, 1, 2 ** size - 1] + [rng.randrange(2 ** size) for _ in range(200)]:
                # Lua and Python compute in the same doubles.
                value = eval(expression.replace("raw", "float(%d)" % raw))
                self.assertEqual(value, float(raw * factor + offset),
                                 "%s for raw %d" % (expression, raw))


if __name__ == "__main__":
    unittest.main()
