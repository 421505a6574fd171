"""Bit layout: which bits of which bytes make up a signal's raw value."""


def signal_bit_positions(start_bit, size, little_endian):
    """The frame bit positions (byte * 8 + bit, bit 0 the least significant bit of its
    byte) of a signal's raw value, from its least significant bit to its most significant.

    START_BIT is as a DBC writes it: the least significant bit for Intel (little-endian)
    signals, the most significant one for Motorola (big-endian) signals, whose bits run
    down within a byte and on into the next byte's bit 7."""
    if little_endian:
        return [start_bit + k for k in range(size)]
    positions = []
    position = start_bit
    for _ in range(size):
        positions.append(position)
        position = position + 15 if position % 8 == 0 else position - 1
    positions.reverse()
    return positions


def bit_pieces(positions, first_weight=0):
    """Runs of bits that lie side by side in one byte: (byte, shift, count, weight), the
    raw value being the sum of ((byte >> shift) & (2^count - 1)) << weight."""
    pieces = []
    for weight, position in enumerate(positions, first_weight):
        byte, bit = divmod(position, 8)
        if pieces:
            last = pieces[-1]
            if last[0] == byte and last[1] + last[2] == bit and last[3] + last[2] == weight:
                pieces[-1] = (byte, last[1], last[2] + 1, last[3])
                continue
        pieces.append((byte, bit, 1, weight))
    return pieces
