"""The fields signals become in Wireshark: their names, labels and types, and texts.

Whether Wireshark shows a signal's value names itself, and how a text becomes the bytes
Wireshark takes."""

import re

FIELD_PREFIX = "can_signals"


def field_name(text):
    name = re.sub(r"[^A-Za-z0-9_]", "_", text)
    return name if name else "_"


def id_text(message):
    """How the message is found: its identifier, or a J1939 group's PGN."""
    if message.get("j1939"):
        return "PGN %d" % message["id"]
    return ("0x%08X" if message["extended"] else "0x%03X") % message["id"]


def table_kind(message):
    """The dissector table a message is found by: CAN's identifiers, standard or extended,
    or J1939's parameter groups (from any source address and priority)."""
    if message.get("j1939"):
        return "j1939"
    return "extended" if message["extended"] else "standard"


def utf8_bytes(text):
    """TEXT's bytes in UTF-8, as Wireshark takes texts. The bytes of a file name that are no
    UTF-8, which Python keeps as the surrogates U+DC80 to U+DCFF, stay those bytes; any other
    lone surrogate (a JSON database can hold one, no UTF-8 can) becomes U+FFFD."""
    return re.sub("[\ud800-\udc7f\udd00-\udfff]", "\ufffd", str(text)).encode(
        "utf-8", "surrogateescape")


def field_type(record):
    if record["kind"] in ("float", "scaled"):
        return "double"
    bits = "64" if record["size"] > 32 else "32"
    return ("int" if record["kind"] == "int" else "uint") + bits


def native_values(record):
    """Whether Wireshark shows the signal's value-table entry itself (an unscaled integer
    field of up to 32 bits)."""
    return bool(record["values"]) and record["kind"] in ("int", "uint") and record["size"] <= 32


def value_text_wanted(record):
    """Whether the shown tree names a scaled signal's value-table entry (as the Lua does)."""
    return (bool(record["values"]) and not native_values(record)
            and (record["size"] <= 32 or record["kind"] == "scaled"))


def field_label(record):
    """The field's name as Wireshark shows it: the signal's, with its unit. A signal
    without a name (a JSON database can leave it empty) shows its field's: Wireshark stops
    at start-up on a field without one."""
    label = record["label"] or record["name"]
    return "%s [%s]" % (label, record["unit"]) if record["unit"] else label
