"""The compiled plugin's tables: the same decoding as the Lua dissector, as data.

Where a plugin built for the Wireshark in use is installed, it reads these and the loader
steps aside; each call from Lua into Wireshark costs more than the whole signal's
arithmetic."""

from orvane_can_signals.buses import bus_number
from orvane_can_signals.fields import (FIELD_PREFIX, field_label, field_type, id_text,
                                       native_values, table_kind, utf8_bytes, value_text_wanted)
from orvane_can_signals.layout import bit_pieces
from orvane_can_signals.scaling import exact_scaling

TABLES_FILE = "orvane_can_signals.tables"

TABLES_HEADER = "orvane-can-signals tables 1"


def table_text(text):
    """TEXT as a column of the tables: backslashes, tabs and line ends escaped, so that it
    neither splits its line nor its columns, and reads back as itself. Every text that goes
    into the tables goes through here."""
    text = utf8_bytes(text).decode("utf-8", "surrogateescape")
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def scaling_columns(record):
    """How the plugin computes the value from the raw one, exactly as the Lua does: none,
    `exact WF WO S` ((raw * WF + WO) / S in whole numbers, one rounding), or `double F O`
    (raw * F + O in doubles)."""
    size, factor, offset = record["size"], record["factor"], record["offset"]
    if record["kind"] == "float":
        if factor != 1 or offset != 0:
            return "double %s %s" % (repr(float(factor)), repr(float(offset)))
        return "none"
    if record["kind"] != "scaled":
        return "none"
    exact = exact_scaling(factor, offset, size) if size <= 32 else None
    if exact:
        return "exact %d %d %d" % exact
    return "double %s %s" % (repr(float(factor)), repr(float(offset)))


def decode_steps(message):
    """The order in which the Lua dissector decodes the message's signals, as steps
    (signal index, step whose value selects it or -1, its value ranges, exclusive group):
    a step is taken when its selector was decoded with a value in the ranges and no
    earlier step of its group (an if/elseif chain) was chosen."""
    records = list(enumerate(message["signals"]))
    steps = []
    if not message.get("extended_multiplexing"):
        multiplexor = None
        for index, record in records:
            if record["mux_value"] is None:
                steps.append((index, -1, [], 0))
                if record["multiplexor"]:
                    multiplexor = len(steps) - 1
            elif multiplexor is not None:
                steps.append((index, multiplexor, [(record["mux_value"],) * 2], 0))
        return steps
    groups = [0]

    def level(multiplexor, selector, depth):
        name = multiplexor["label"]
        for index, record in records:
            if record["muxer"] == name and not record["multiplexor"] and record["ranges"]:
                steps.append((index, selector, record["ranges"], 0))
        subs = [(index, record) for index, record in records
                if record["multiplexor"] and record["muxer"] == name and record["ranges"]]
        if depth >= 8 or not subs:
            return
        groups[0] += 1
        group = groups[0]
        for index, record in subs:
            steps.append((index, selector, record["ranges"], group))
            level(record, len(steps) - 1, depth + 1)

    for index, record in records:
        if record["muxer"] is None and not record["multiplexor"]:
            steps.append((index, -1, [], 0))
    top = [(index, record) for index, record in records
           if record["multiplexor"] and record["muxer"] is None and record["ranges"] is None]
    if top:
        index, record = top[0]
        steps.append((index, -1, [], 0))
        level(record, len(steps) - 1, 0)
    return steps


def message_table(message, bus):
    """A message's lines: its table and key, names, counts, bus (0: every bus), sender and
    receivers; then its signals and decoding steps."""
    abbrev = "%s.%s" % (FIELD_PREFIX, message["name"])
    steps = decode_steps(message)
    lines = ["message\t%s\t%d\t%s\t%s\t%d\t%d\t%d\t%s\t%s" % (
        table_kind(message), message["id"],
        table_text(message["name"]), table_text("%s (%s)" % (message["name"], id_text(message))),
        len(message["signals"]), len(steps), bus, table_text(message["sender"]),
        table_text(message["receivers"]))]
    for record in message["signals"]:
        pieces = bit_pieces(record["positions"])
        values = value_keys(record)
        lines.append("signal\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%s\t%s\t%s\t%d" % (
            table_text(abbrev + "." + record["name"]), table_text(field_label(record)),
            field_type(record), record["kind"], record["size"], record["signed"],
            max(record["positions"]) // 8 + 1,
            ",".join("%d.%d.%d.%d" % piece for piece in pieces), scaling_columns(record),
            "native" if native_values(record) else
            "text" if value_text_wanted(record) else "none", len(values)))
        lines.extend("value\t%d\t%s" % (key, table_text(text)) for key, text in values)
    for index, selector, ranges, group in steps:
        lines.append("step\t%d\t%d\t%s\t%d" % (
            index, selector, ",".join("%d:%d" % (int64(low), int64(high)) for low, high in ranges)
            or "-", group))
    return lines


def value_keys(record):
    """The signal's value-table entries as the plugin looks them up, by the 64-bit two's
    complement of the raw bits (an unsigned 64-bit key of 2^63 or more as a negative one);
    none where the shown tree names no entry."""
    if not native_values(record) and not value_text_wanted(record):
        return []
    return [(raw - 2 ** 64 if raw >= 2 ** 63 else raw, text)
            for raw, text in record["values"].items()]


def int64(value):
    """VALUE within a 64-bit signed number: a range of a multiplexor's values that reaches
    beyond it selects as far as the plugin's readings go."""
    return max(-2 ** 63, min(2 ** 63 - 1, value))


def plugin_tables(profile, sources, token):
    """The tables file: the preference's value that selects it, the buses that databases
    are bound to (numbered from 1), the J1939 nodes' names by bus (0: every bus) and source
    address, then the messages."""
    lines = [TABLES_HEADER, "# Written by orvane-can-signals from %s. Do not edit: run "
             "orvane-can-signals again." % table_text(", ".join(sources)),
             "databases\t%s" % table_text(token)]
    lines.extend("bus\t%d\t%s" % (number, table_text(bus))
                 for number, bus in enumerate(profile["buses"], 1))
    for number, bus in enumerate([None] + profile["buses"]):
        lines.extend("address\t%d\t%d\t%s" % (number, address, table_text(name))
                     for address, name in sorted(profile["addresses"].get(bus, {}).items()))
    for message in profile["messages"]:
        lines.extend(message_table(message, bus_number(profile, message)))
    return "\n".join(lines) + "\n"
