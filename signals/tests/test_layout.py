"""The bits each signal's raw value is made of, as canmatrix itself unpacks them."""

import os
import random
import unittest

from command_runs import DATA
from orvane_can_signals.databases import load_database
from orvane_can_signals.layout import bit_pieces, signal_bit_positions


class Layout(unittest.TestCase):
    """The bits each signal's raw value is made of, as canmatrix itself unpacks them."""

    def test_raw_values_match_canmatrix_unpacking(self):
        rng = random.Random(7)
        frames, _ = load_database(os.path.join(DATA, "cases.dbc"))
        checked = 0
        for frame in frames:
            for signal in frame.signals:
                if signal.is_float:
                    continue
                start = signal.get_startbit(bit_numbering=1)
                positions = signal_bit_positions(start, signal.size,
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
            positions = signal_bit_positions(start, size, little)
            pieces = bit_pieces(positions)
            data = bytes(random.Random(size).getrandbits(8) for _ in range(8))
            from_pieces = sum(((data[b] >> shift) & ((1 << n) - 1)) << w
                              for b, shift, n, w in pieces)
            from_bits = sum(((data[p // 8] >> (p % 8)) & 1) << k
                            for k, p in enumerate(positions))
            self.assertEqual(from_pieces, from_bits, (start, size, little))

    def test_motorola_positions_run_down_then_into_the_next_byte(self):
        # 12 bits from bit 3 of byte 0: 4 bits there (3..0), then byte 1 from bit 7 down.
        self.assertEqual(signal_bit_positions(3, 12, False),
                         [8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3])


if __name__ == "__main__":
    unittest.main()
