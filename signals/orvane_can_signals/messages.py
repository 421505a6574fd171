"""From canmatrix's frames to plain records of what the dissectors decode."""

import decimal
import os

from orvane_can_signals import j1939
from orvane_can_signals.diagnostics import in_ranges
from orvane_can_signals.fields import field_name, id_text, table_kind
from orvane_can_signals.layout import signal_bit_positions

CAN_FD_BYTES = 64  # the longest frame: no signal lies beyond it
NO_NODE = "Vector__XXX"  # a DBC's stand-in for "no node"


def describe_database(path, frames, taken, bus=None, diagnostic=()):
    """Messages of one database as records for the dissector, and what could not be mapped
    (text lines). BUS is the bus the database decodes (None: every bus); DIAGNOSTIC the
    identifiers that Wireshark's ISO-TP decodes instead, as (extended, low, high). TAKEN
    maps (bus, table, key) and field names already used by databases before this one; it
    is updated."""
    messages, unmapped = [], []
    for frame in frames:
        message, problems = describe_frame(frame)
        unmapped.extend(problems)
        if message is None:
            continue
        message["bus"] = bus
        if in_ranges(diagnostic, message["extended"], message.get("can_id", message["id"])):
            unmapped.append("%s (%s): a diagnostic message, decoded by Wireshark's ISO-TP and "
                            "UDS instead" % (message["name"], id_text(message)))
            continue
        key = (bus, table_kind(message), message["id"])
        if key in taken:
            unmapped.append("%s: %s%s is already decoded as %s" %
                            (message["name"], "" if message.get("j1939") else "identifier ",
                             id_text(message), taken[key]))
            continue
        if ("name", message["name"]) in taken:
            unmapped.append("%s: a message of that name is already decoded from %s" %
                            (message["name"], taken[("name", message["name"])]))
            continue
        taken[key] = "%s of %s" % (message["name"], os.path.basename(path))
        taken[("name", message["name"])] = os.path.basename(path)
        if message["signals"]:
            messages.append(message)
    return messages, unmapped


def describe_frame(frame):
    """A message record, or None, and the problems found (each one a text line)."""
    arbitration = frame.arbitration_id
    message = {
        "name": field_name(frame.name),
        "id": arbitration.id,
        "extended": bool(arbitration.extended),
        "fd": bool(getattr(frame, "is_fd", False)),
        "size": int(frame.size),
        "signals": [],
        "sender": node_names(frame.transmitters),
        "receivers": node_names(frame.receivers),
    }
    if getattr(frame, "orvane_j1939", False):
        message.update(j1939=True, can_id=arbitration.id,
                       id=j1939.parameter_group(arbitration.id))
    where = "%s (%s)" % (frame.name, id_text(message))
    bits = 29 if message["extended"] else 11
    if not 0 <= message["id"] < 2 ** bits:
        return None, ["%s: an identifier beyond the %d bits of a%s identifier, which is not "
                      "expressible" % (where, bits, "n extended" if bits == 29 else " standard")]
    if getattr(frame, "is_pdu_container", False):
        return None, ["%s: a container of PDUs, which is not expressible" % where]
    if frame.is_complex_multiplexed:
        return describe_extended_multiplexing(frame, message, where)
    multiplexors = [s for s in frame.signals if s.is_multiplexer]
    if len(multiplexors) > 1:
        return None, ["%s: %d multiplexors, which is not expressible: %d signals left out" %
                      (where, len(multiplexors), len(frame.signals))]
    problems = []
    names = set()
    for signal in frame.signals:
        misplaced = misplaced_problem(frame, signal, where)
        if misplaced:
            problems.append(misplaced)
            continue
        record, problem = describe_signal(message, signal, bool(multiplexors))
        if problem:
            problems.append("%s.%s: %s" % (where, signal.name, problem))
        elif record["name"] in names:
            problems.append("%s.%s: a second signal of the same name" % (where, signal.name))
        else:
            names.add(record["name"])
            message["signals"].append(record)
    # The multiplexor's value must be read before the signals it selects.
    message["signals"].sort(key=lambda record: not record["multiplexor"])
    if multiplexors and not any(record["multiplexor"] for record in message["signals"]):
        left = [record for record in message["signals"] if record["mux_value"] is not None]
        message["signals"] = [r for r in message["signals"] if r["mux_value"] is None]
        problems.extend("%s.%s: its multiplexor cannot be decoded" % (where, r["name"])
                        for r in left)
    return message, problems


def node_names(names):
    """Nodes as the Source and Destination columns show them: ", " between them."""
    return ", ".join(name for name in names if name and name != NO_NODE)


def misplaced_problem(frame, signal, where):
    """Why `signal` is left out when canmatrix put it into this message from an unreadable
    message line before it; None for a signal of the message's own."""
    misplaced = getattr(frame, "orvane_misplaced", {})
    if signal.name not in misplaced:
        return None
    return "%s: %s: left out, canmatrix puts it into %s" % (signal.name, misplaced[signal.name],
                                                            where)


def describe_extended_multiplexing(frame, message, where):
    """A message of extended multiplexing (SG_MUL_VAL_): a chain of multiplexors, each
    selecting signals, and the next multiplexor, by ranges of its value. The records carry
    the multiplexor that selects them (`muxer`) and the `ranges` of its value, as canmatrix
    reads them; a signal that names no multiplexor but has a multiplexor value is never
    decoded by canmatrix, and is named."""
    problems = []
    names = set()
    for signal in frame.signals:
        misplaced = misplaced_problem(frame, signal, where)
        if misplaced:
            problems.append(misplaced)
            continue
        muxer = signal.muxer_for_signal
        if muxer is None and signal.mux_val is not None:
            problems.append("%s.%s: multiplexed without naming its multiplexor in a message of "
                            "extended multiplexing, which is not expressible" % (where, signal.name))
            continue
        record, problem = describe_signal(message, signal, False, extended=True)
        if problem:
            problems.append("%s.%s: %s" % (where, signal.name, problem))
            continue
        if record["name"] in names or record["name"] != signal.name:
            problems.append("%s.%s: a second signal of the same name" % (where, signal.name))
            continue
        names.add(record["name"])
        record["muxer"] = muxer
        if signal.mux_val_grp:
            record["ranges"] = [(int(low), int(high)) for low, high in signal.mux_val_grp]
        elif signal.mux_val is not None:
            record["ranges"] = [(int(signal.mux_val), int(signal.mux_val))]
        else:
            record["ranges"] = None
        message["signals"].append(record)
    message["extended_multiplexing"] = True
    return message, problems


def describe_signal(message, signal, multiplexed_frame, extended=False):
    """A signal record, or None and the reason it is not expressible."""
    size = int(signal.size)
    if size < 1 or size > 64:
        return None, "a length of %d bits, which is not expressible (1 to 64)" % size
    if signal.is_float and size not in (32, 64):
        return None, "a float of %d bits, which is not expressible (32 or 64)" % size
    factor, offset = decimal.Decimal(signal.factor), decimal.Decimal(signal.offset)
    if not factor.is_finite() or not offset.is_finite():
        return None, "a factor of %s and an offset of %s, which is not expressible" % (
            factor, offset)
    start = int(signal.get_startbit(bit_numbering=1))
    positions = signal_bit_positions(start, size, bool(signal.is_little_endian))
    if message["name"] == "VECTOR__INDEPENDENT_SIG_MSG":
        return None, "belongs to no message (the pseudo-message of a DBC's unsent signals)"
    if max(positions) >= CAN_FD_BYTES * 8:
        return None, ("lies beyond the %d bytes of a CAN FD frame, which is not expressible" %
                      CAN_FD_BYTES)
    if min(positions) < 0 or max(positions) >= message["size"] * 8:
        return None, "lies beyond the message's %d bytes" % message["size"]
    mux_value = None
    if not extended and not signal.is_multiplexer and signal.multiplex is not None:
        if not multiplexed_frame:
            return None, "multiplexed, but the message has no multiplexor"
        mux_value = int(signal.mux_val)
    if signal.is_float:
        kind = "float"
    elif signal.factor == 1 and signal.offset == 0:
        kind = "int" if signal.is_signed else "uint"
    else:
        kind = "scaled"
    # Only the entries of raw values the signal can have: Wireshark would take any other
    # key as some other value's.
    low, high = (-2 ** (size - 1), 2 ** (size - 1) - 1) if signal.is_signed and not \
        signal.is_float else (0, 2 ** size - 1)
    values = {}
    for raw, text in sorted(signal.values.items(), key=lambda item: int(item[0])):
        if low <= int(raw) <= high:
            values[int(raw)] = str(text)
    return {
        "name": field_name(signal.name),
        "label": signal.name,
        "unit": signal.unit or "",
        "size": size,
        "signed": bool(signal.is_signed),
        "kind": kind,
        "positions": positions,
        "factor": factor,
        "offset": offset,
        "values": values,
        "multiplexor": bool(signal.is_multiplexer),
        "mux_value": mux_value,
    }, None
