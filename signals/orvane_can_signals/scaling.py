"""Exact scaling: raw * factor + offset as the double nearest the exact decimal result.

Both dissectors compute it the same way."""


def exact_scaling(factor, offset, size):
    """(whole factor, whole offset, scale) such that (raw * WF + WO) / scale is raw * FACTOR
    + OFFSET as canmatrix computes it, the double nearest to the exact decimal result: whole
    numbers exact in a double below 2^53, and one division by a power of ten, which rounds
    once. None where the whole numbers of a SIZE-bit raw value would grow too large."""
    digits = max(0, -factor.as_tuple().exponent, -offset.as_tuple().exponent)
    scale = 10 ** digits
    whole_factor, whole_offset = factor * scale, offset * scale
    if (digits <= 22 and whole_factor == int(whole_factor) and whole_offset == int(whole_offset)
            and 2 ** size * abs(whole_factor) + abs(whole_offset) < 2 ** 53):
        return int(whole_factor), int(whole_offset), scale
    return None
