"""Diagnostics: the identifiers whose frames Wireshark's own ISO-TP (ISO 15765-2) and UDS
decode, given on the command line or marked in a database, and what the profile sets for them.

Wireshark's ISO-TP takes its identifiers from two range preferences; what it reassembles
goes, by the profile's Decode As, to UDS (which hands the services below 0x10 to OBD-II from
Wireshark 4.4 on)."""

import re

STANDARD_LAST, EXTENDED_LAST = 0x7FF, 0x1FFFFFFF
# A DBC marks its diagnostic messages with these message attributes ("Yes", or 1).
MARKINGS = ("DiagRequest", "DiagResponse")
STANDARD_PREFERENCE = "iso15765.can.ids"
EXTENDED_PREFERENCE = "iso15765.can.extended_ids"


def identifier_ranges(text):
    """`7E0-7EF,7DF` as [(extended, low, high)]: identifiers in hexadecimal, 1 to 8 digits,
    exactly 8 for an extended one (as in capture filters), alone or as LOW-HIGH. Raises
    ValueError with the reason."""
    ranges = []
    for element in text.split(","):
        ends = element.split("-")
        if len(ends) > 2 or not all(re.fullmatch(r"[0-9A-Fa-f]{1,8}", end) for end in ends):
            raise ValueError("%r is not an identifier or a range LOW-HIGH of them, in "
                             "hexadecimal (e.g. 7E0-7EF,7DF; 8 digits for an extended one)"
                             % element)
        extended = len(ends[0]) == 8
        if any((len(end) == 8) != extended for end in ends):
            raise ValueError("%r mixes a standard and an extended identifier" % element)
        low, high = int(ends[0], 16), int(ends[-1], 16)
        last = EXTENDED_LAST if extended else STANDARD_LAST
        if high > last or low > high:
            raise ValueError("%r is not a range of %s identifiers (0 to %X, low to high)" %
                             (element, "extended" if extended else "standard", last))
        ranges.append((extended, low, high))
    return ranges


def marked_diagnostic(frame, db):
    """Whether the database DB marks FRAME as a diagnostic request or response."""
    for name in MARKINGS:
        try:
            value = frame.attribute(name, db)
        except Exception:  # an attribute canmatrix cannot read is no marking
            continue
        if str(value).strip().lower() in ("yes", "1"):
            return True
    return False


def marked_identifiers(frames):
    """The identifiers of the frames that their databases mark, as ranges of one."""
    return [(bool(frame.arbitration_id.extended), frame.arbitration_id.id,
             frame.arbitration_id.id) for frame in frames if frame.orvane_diagnostic]


def merged_ranges(ranges):
    """RANGES sorted, those that touch or overlap joined."""
    merged = []
    for extended, low, high in sorted(set(ranges)):
        if merged and merged[-1][0] == extended and low <= merged[-1][2] + 1:
            merged[-1] = (extended, merged[-1][1], max(high, merged[-1][2]))
        else:
            merged.append((extended, low, high))
    return merged


def in_ranges(ranges, extended, identifier):
    return any(extended == wide and low <= identifier <= high for wide, low, high in ranges)


def ranges_text(ranges, extended):
    """A range preference's value as Wireshark reads it: 0x7df,0x7e0-0x7ef."""
    return ",".join("0x%x" % low if low == high else "0x%x-0x%x" % (low, high)
                    for wide, low, high in ranges if wide == extended)


def ranges_shown(ranges):
    """RANGES as the command reports them: 0x7DF, 0x7E0-0x7EF."""
    def one(wide, value):
        return ("0x%08X" if wide else "0x%03X") % value
    return ", ".join(one(wide, low) + ("" if low == high else "-" + one(wide, high))
                     for wide, low, high in ranges)


def iso_tp_preferences(ranges):
    """ISO-TP's identifiers in the profile's preferences (None: Wireshark's default)."""
    return {STANDARD_PREFERENCE: ranges_text(ranges, False) or None,
            EXTENDED_PREFERENCE: ranges_text(ranges, True) or None}
