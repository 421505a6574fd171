#!/usr/bin/python3
"""orvane-can-signals: makes CAN databases (DBC, ARXML, KCD, SYM, ...) decode in Wireshark.

Reads the databases with canmatrix and writes a Lua dissector for their messages into a
Wireshark configuration profile, plus a small loader into Wireshark's personal Lua plugin
folder that runs the dissector of whichever profile Wireshark starts with. Every signal
becomes a field of its own, `can_signals.<message>.<signal>`, usable in display filters,
columns and graphs.
"""

import argparse
import contextlib
import decimal
import hashlib
import io
import logging
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile

DISSECTOR_FILE = "orvane_can_signals.lua"
LOADER_FILE = "orvane_can_signals_loader.lua"
FIELD_PREFIX = "can_signals"

PREFERENCE = FIELD_PREFIX + ".databases"

# The loader (in Wireshark's personal Lua plugin folder) is the same for every profile and
# does the work that must happen when Wireshark starts: Lua plugins load once, before any
# profile is read, and a Lua plugin cannot ask for the profile's folder. So it loads the
# dissectors of every profile, registers their fields, and decodes with the one named by
# the preference `can_signals.databases`, which each profile's own preferences file sets:
# choosing another profile, even in the status bar, switches dissectors with it.
LOADER = r"""-- Written by orvane-can-signals: decodes CAN signals with the dissector of the
-- configuration profile in use (its file %(file)s). Do not edit.
-- A compiled plugin built for this Wireshark decodes the same profiles from their tables,
-- faster: where it is loaded, it does the work.
-- (Dissector.get answers nil for a name that nothing registered, or fails in some
-- releases: either means there is no plugin.)
local asked, compiled = pcall(Dissector.get, "can_signals")
if asked and compiled then return end
local proto = Proto("can_signals", "CAN signals")
local proto_ext = Proto("can_signals_ext", "CAN signals, extended identifiers")
proto.prefs.databases = Pref.string("Databases", "",
    "The databases of this profile's %(file)s, set by orvane-can-signals")
local floor = math.floor
local data_dissector = Dissector.get("data")

-- IEEE 754 single and double precision from their bits, with arithmetic alone (Lua 5.2
-- has no bit operators, 5.4 no bit32 library): the sign, the biased exponent E (all ones,
-- TOP: infinity or not a number) and the mantissa M of BITS bits.
local function ieee(negative, e, m, bits, top, bias)
    local sign = negative and -1 or 1
    if e == top then
        if m == 0 then return sign * math.huge end
        return 0 / 0
    end
    if e == 0 then return sign * m * 2 ^ (1 - bias - bits) end
    return sign * (1 + m / 2 ^ bits) * 2 ^ (e - bias)
end
local function f32(u)
    return ieee(u >= 2147483648, floor(u / 8388608) %% 256, u %% 8388608, 23, 255, 127)
end
local function f64(hi, lo)
    return ieee(hi >= 2147483648, floor(hi / 1048576) %% 2048,
                (hi %% 1048576) * 4294967296 + lo, 52, 2047, 1023)
end
-- A raw value of 33 to 64 bits, from its high and low 32 bits: as a 64-bit integer for
-- the field, or as a number to scale.
local function int64(hi, lo, size, signed)
    if signed and hi >= 2 ^ (size - 33) then return Int64.new(lo, hi - 2 ^ (size - 32)) end
    if signed then return Int64.new(lo, hi) end
    return UInt64.new(lo, hi)
end
local function wide(hi, lo, size, signed)
    local raw = hi * 4294967296 + lo
    if signed and hi >= 2 ^ (size - 33) then raw = raw - 2 ^ size end
    return raw
end
-- A signal's line in the packet details: name, value, unit and value-table entry.
local function show(name, v, unit, raw, values)
    local text = name .. ": " .. tostring(v) .. unit
    if values then
        local entry = values[raw]
        if entry then text = text .. " (" .. entry .. ")" end
    end
    return text
end

-- One field per name and type, shared by the profiles that hold the same signal; an
-- integer with a value table has Wireshark show the table's entry itself.
local fields, field_list = {}, {}
local function field(kind, abbrev, label, values)
    local key = kind .. " " .. abbrev .. " " .. label
    local made = not values and fields[key]
    if not made then
        if values then
            made = ProtoField[kind](abbrev, label, base.DEC, values)
        else
            made = ProtoField[kind](abbrev, label)
            fields[key] = made
        end
        field_list[#field_list + 1] = made
    end
    return made
end
local api = { proto = proto, field = field, f32 = f32, f64 = f64, int64 = int64,
              wide = wide, show = show }

-- A profile's dissector is data: it is run as Lua source only (never a precompiled chunk),
-- with none of the globals of Wireshark's Lua, and so with no way to a file or a command:
-- only the arithmetic it needs and what the loader hands it. (Wireshark's own loadfile
-- takes no environment, so the text goes to load.)
local function run_dissector(text, path)
    local chunk, problem = load(text, "@" .. path, "t", { math = { floor = floor } })
    if not chunk then error(problem, 0) end
    return chunk()
end

local profiles = {} -- the preference's value -> { standard = {...}, extended = {...} }
local function load_profile(folder)
    local path = folder .. "/%(file)s"
    local file = io.open(path, "rb")
    if not file then return end
    local text = file:read("*a")
    file:close()
    local ok, definitions = pcall(run_dissector, text or "", path)
    if ok and type(definitions) == "table" and profiles[definitions.databases] then return end
    local problem, standard, extended = definitions
    if ok and type(definitions) == "table" then
        ok, standard, extended = pcall(definitions.load, api)
        problem = standard
    end
    if not ok or type(standard) ~= "table" then
        report_failure("orvane-can-signals: " .. path .. " is damaged (" ..
            tostring(problem) .. "): write it again")
        return
    end
    profiles[definitions.databases] = { standard = standard, extended = extended }
end
local base = Dir.personal_config_path()
load_profile(base)
if Dir.exists(base .. "/profiles") then
    for name in Dir.open(base .. "/profiles") do load_profile(base .. "/profiles/" .. name) end
end
proto.fields = field_list

-- The profile in use, looked up again whenever Wireshark starts reading or dissecting anew
-- (a file opened, the profile switched), not for every frame.
local active = nil
local proto_handle -- the dissector of `proto`, once it has one
function proto.init() active = profiles[proto.prefs.databases] end

-- Which fields a frame needs. A tree that is shown (packet details, tshark -V) needs all of
-- them; one that is not (a display filter, a column, tshark -T fields) only those that the
-- filter, column or tap reads, which Wireshark calls referenced: Wireshark itself drops
-- the others unseen, so the dissector does not decode them at all, since each call from
-- Lua into Wireshark costs more than the arithmetic. A tree that does not exist (tshark's
-- summary lines) references nothing: only the message's name is wanted. The protocol is
-- referenced as soon as one of its fields is, or a tap wants every protocol's item.
local function dissect(kind, tvb, pinfo, tree)
    if not active then return 0 end
    local decode = active[kind][pinfo.match_uint]
    if not decode then return 0 end
    local n = tvb:len()
    local visible = tree.visible
    if not visible and not tree:referenced(proto_handle) then
        pinfo.cols.info:append(" " .. decode())
        return n
    end
    pinfo.cols.info:append(" " .. decode(tvb, tree, n, visible))
    if visible or tree:referenced(data_dissector) then data_dissector:call(tvb, pinfo, tree) end
    return n
end
function proto.dissector(tvb, pinfo, tree) return dissect("standard", tvb, pinfo, tree) end
function proto_ext.dissector(tvb, pinfo, tree) return dissect("extended", tvb, pinfo, tree) end
proto_handle = Dissector.get("can_signals")

local can_id, can_extended_id = DissectorTable.get("can.id"), DissectorTable.get("can.extended_id")
local registered = {}
for _, active in pairs(profiles) do
    for id in pairs(active.standard) do
        if not registered[id] then can_id:add(id, proto) end
        registered[id] = true
    end
    for id in pairs(active.extended) do
        if not registered[-1 - id] then can_extended_id:add(id, proto_ext) end
        registered[-1 - id] = true
    end
end
""" % {"file": DISSECTOR_FILE}


class Refused(Exception):
    """A database that cannot be used at all: nothing is written."""


# ---------------------------------------------------------------------------------------
# Reading databases


def load_database(path):
    """The frames of the database at PATH, and the lines canmatrix skipped.

    canmatrix reads leniently: a line it cannot read is printed or logged and skipped.
    Those lines are returned so that the user learns what was left out. A file that cannot
    be read, is of no format canmatrix reads, or holds no message at all is refused."""
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        import canmatrix.formats  # prints that it cannot read some formats

    if not os.path.isfile(path):
        raise Refused("%s: no such file" % path)
    printed = io.StringIO()
    records = []
    handler = _ListHandler(records)
    root = logging.getLogger()
    root.addHandler(handler)
    level = root.level
    root.setLevel(logging.WARNING)
    try:
        with contextlib.redirect_stdout(printed):
            dbs = canmatrix.formats.loadp(path)
    except Exception as error:  # canmatrix raises anything on a damaged file
        raise Refused("%s: canmatrix cannot read it: %s" % (path, _one_line(error)))
    finally:
        root.removeHandler(handler)
        root.setLevel(level)
    skipped = _skipped_lines(printed.getvalue(), records)
    damage = _damage(path, printed.getvalue())
    if damage:
        raise Refused("%s: %s" % (path, damage))
    misplaced = misplaced_signals(path, printed.getvalue())
    if not dbs:
        reason = skipped[0] if skipped else "not a CAN database canmatrix reads"
        raise Refused("%s: %s" % (path, reason))
    frames = [frame for db in dbs.values() for frame in db.frames]
    if not frames:
        raise Refused("%s: holds no CAN message%s" % (path, "; " + skipped[0] if skipped else ""))
    for frame in frames:
        frame.orvane_misplaced = {signal: reason for (owner, signal), reason in misplaced.items()
                                  if owner == frame.name}
    return frames, skipped


class _ListHandler(logging.Handler):
    def __init__(self, records):
        super().__init__(logging.WARNING)
        self.records = records

    def emit(self, record):
        self.records.append(record.getMessage())


def _one_line(text):
    return " ".join(str(text).split())


# DBC statements that end with a semicolon: one without it on a last line that has no end
# of line was cut off.
STATEMENTS_WITH_SEMICOLON = {b"CM_", b"BA_", b"BA_DEF_", b"BA_DEF_DEF_", b"VAL_", b"VAL_TABLE_",
                             b"SIG_VALTYPE_", b"SG_MUL_VAL_", b"BO_TX_BU_", b"SIG_GROUP_",
                             b"EV_", b"BA_DEF_REL_", b"BA_REL_", b"BU_SG_REL_"}


def _damage(path, printed):
    """Why the file is damaged beyond what skipping a line mends, or None: a last line cut
    off in the middle."""
    lines = _file_lines(path)
    last = lines[-1].strip()
    if last and last.split(b" ")[0] in STATEMENTS_WITH_SEMICOLON and not last.endswith(b";"):
        return "the file ends in the middle of line %d" % len(lines)
    unread = [int(number) for number in re.findall(r"error with line no: (\d+)", printed)]
    if last and len(lines) in unread:
        return "the file ends in the middle of line %d" % len(lines)
    return None


def _file_lines(path):
    with open(path, "rb") as source:
        return source.read().split(b"\n")


def misplaced_signals(path, printed):
    """Signals that canmatrix gave to the wrong message: those of a message line it could
    not read, which it adds to the message read before. (message name, signal name) ->
    the reason to leave them out."""
    lines = _file_lines(path)
    unread = {int(number) - 1 for number in re.findall(r"error with line no: (\d+)", printed)}
    misplaced, owner = {}, None
    lost = None
    for index, line in enumerate(lines):
        text = line.decode("utf-8", "replace").strip()
        if text.startswith("BO_ "):
            if index in unread:
                lost = "its message (line %d, %s) is not read by canmatrix" % (index + 1, text)
            else:
                lost = None
                match = re.match(r"BO_\s+\d+\s+(\w+)\s*:", text)
                owner = match.group(1) if match else None
        elif text.startswith("SG_ ") and lost and owner:
            match = re.match(r"SG_\s+(\w+)", text)
            if match:
                misplaced[(owner, match.group(1))] = lost
    return misplaced


def _skipped_lines(printed, logged):
    """canmatrix's complaints as single lines: its printed 'error with line no: N' followed
    by the line, and its logged errors and warnings."""
    lines = printed.splitlines()
    found = []
    i = 0
    while i < len(lines):
        match = re.match(r"error with line no: (\d+)", lines[i])
        if match:
            text = lines[i + 1] if i + 1 < len(lines) else ""
            text = re.sub(r"^b'(.*?)(\\n)?'$", r"\1", text)
            found.append("line %s not read: %s" % (match.group(1), _one_line(text)))
            i += 2
        else:
            if lines[i].strip():
                found.append(_one_line(lines[i]))
            i += 1
    found.extend(_one_line(text) for text in logged)
    return found


# ---------------------------------------------------------------------------------------
# Bit layout: which bits of which bytes make up a signal's raw value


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


# ---------------------------------------------------------------------------------------
# From canmatrix's frames to plain records of what the dissector decodes


def describe_database(path, frames, taken):
    """Messages of one database as records for the dissector, and what could not be mapped
    (text lines). TAKEN maps (extended, id) and field names already used by databases
    before this one; it is updated."""
    messages, unmapped = [], []
    for frame in frames:
        message, problems = describe_frame(frame)
        unmapped.extend(problems)
        if message is None:
            continue
        key = (message["extended"], message["id"])
        if key in taken:
            unmapped.append("%s: identifier %s is already decoded as %s" %
                            (message["name"], id_text(message), taken[key]))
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


def field_name(text):
    name = re.sub(r"[^A-Za-z0-9_]", "_", text)
    return name if name else "_"


def id_text(message):
    return ("0x%08X" if message["extended"] else "0x%03X") % message["id"]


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
    }
    where = "%s (%s)" % (frame.name, id_text(message))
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
    values = {}
    for raw, text in sorted(signal.values.items(), key=lambda item: int(item[0])):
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


# ---------------------------------------------------------------------------------------
# The Lua dissector


def utf8_bytes(text):
    """TEXT's bytes in UTF-8, as Wireshark takes texts. The bytes of a file name that are no
    UTF-8, which Python keeps as the surrogates U+DC80 to U+DCFF, stay those bytes; any other
    lone surrogate (a JSON database can hold one, no UTF-8 can) becomes U+FFFD."""
    return re.sub("[\ud800-\udc7f\udd00-\udfff]", "\ufffd", str(text)).encode(
        "utf-8", "surrogateescape")


def lua_escaped(text):
    """TEXT as the inside of a Lua string literal: printable ASCII alone, `"` and `\\`
    escaped, every other byte of its UTF-8 as \\ddd. It holds no line end and closes no
    string or comment, so it is data both in a string literal and in a comment. Every text
    that goes into the generated Lua goes through here."""
    out = []
    for byte in utf8_bytes(text):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 32 <= byte < 127:
            out.append(char)
        else:
            out.append("\\%03d" % byte)
    return "".join(out)


def lua_string(text):
    return '"' + lua_escaped(text) + '"'


def lua_number(value):
    """A number literal that Lua 5.2 and 5.4 read as exactly VALUE; infinities and NaN as
    divisions, which both read as those (Python would write inf or nan, names to Lua)."""
    value = decimal.Decimal(value)
    if value.is_nan():
        return "(0 / 0)"
    if value.is_infinite():
        return "(-1 / 0)" if value < 0 else "(1 / 0)"
    if value == value.to_integral_value() and abs(value) < 2**53:
        return str(int(value))
    number = float(value)
    if math.isinf(number):
        return "(-1 / 0)" if number < 0 else "(1 / 0)"
    return repr(number)


def field_type(record):
    if record["kind"] in ("float", "scaled"):
        return "double"
    bits = "64" if record["size"] > 32 else "32"
    return ("int" if record["kind"] == "int" else "uint") + bits


def raw_expression(pieces):
    """Lua arithmetic (no bit operators: Lua 5.2 has none, 5.4 no bit32) summing PIECES of
    the bytes b[1..n]."""
    terms = []
    for byte, shift, count, weight in pieces:
        term = "b[%d]" % (byte + 1)
        if shift:
            term = "floor(%s / %d)" % (term, 2**shift)
        if shift + count < 8:
            term = "%s %% %d" % (term, 2**count)
        if weight:
            term = "(%s) * %d" % (term, 2**weight)
        terms.append(term)
    return " + ".join(terms) if terms else "0"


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


def scaled_expression(factor, offset, size):
    """Lua for raw * FACTOR + OFFSET: exact where the whole numbers allow it, otherwise plain
    double arithmetic."""
    exact = exact_scaling(factor, offset, size)
    if exact:
        whole_factor, whole_offset, scale = exact
        text = "raw * %d + %d" % (whole_factor, whole_offset)
        return "(%s) / %d" % (text, scale) if scale > 1 else text
    return "raw * %s + %s" % (lua_number(factor), lua_number(offset))


def native_values(record):
    """Whether Wireshark shows the signal's value-table entry itself (an unscaled integer
    field of up to 32 bits)."""
    return bool(record["values"]) and record["kind"] in ("int", "uint") and record["size"] <= 32


def field_label(record):
    """The field's name as Wireshark shows it: the signal's, with its unit."""
    return "%s [%s]" % (record["label"], record["unit"]) if record["unit"] else record["label"]


def signal_lua(message_index, index, record):
    """Lua statements that decode one signal into `v` (and `raw`), and the one that adds
    its field."""
    positions = record["positions"]
    size = record["size"]
    last = max(positions) // 8
    field = "F[%d][%d]" % (message_index, index)
    lines = []
    if size <= 32:
        lines.append("local raw = " + raw_expression(bit_pieces(positions)))
    else:
        lines.append("local lo = " + raw_expression(bit_pieces(positions[:32])))
        lines.append("local hi = " + raw_expression(bit_pieces(positions[32:])))
    if record["kind"] == "float":
        value = "f32(raw)" if size == 32 else "f64(hi, lo)"
        if record["factor"] != 1 or record["offset"] != 0:
            value = "%s * %s + %s" % (value, lua_number(record["factor"]),
                                      lua_number(record["offset"]))
        lines.append("local v = " + value)
    elif size <= 32:
        if record["signed"]:
            lines.append("if raw >= %d then raw = raw - %d end" % (2**(size - 1), 2**size))
        value = "raw"
        if record["kind"] == "scaled":
            value = scaled_expression(record["factor"], record["offset"], size)
        lines.append("local v = " + value)
    else:
        signed = "true" if record["signed"] else "false"
        if record["kind"] == "scaled":
            lines.append("local raw = wide(hi, lo, %d, %s)" % (size, signed))
            lines.append("local v = raw * %s + %s" % (lua_number(record["factor"]),
                                                      lua_number(record["offset"])))
        else:
            lines.append("local v = int64(hi, lo, %d, %s)" % (size, signed))
    # The message's bytes: one range object per frame costs less than one per signal.
    if record["values"] and not native_values(record) and (size <= 32 or record["kind"] == "scaled"):
        # A value table on a scaled value: its entry goes into the text, built only when
        # the tree is shown.
        label = "show(%s, v, \"\", raw, V[%d][%d])" % (
            lua_string(field_label(record)), message_index, index)
        add = "if visible then t:add(%s, r, v, %s) else t:add(%s, r, v) end" % (
            field, label, field)
    else:
        add = "t:add(%s, r, v)" % field
    need = last + 1
    return need, lines, add


def signal_block(message_index, index, record, indent):
    """The signal's decoding and field, for frames long enough to hold it and only where
    its field is wanted (the tree shown, or the field referenced by a filter or column); a
    multiplexor is decoded in any case, for the signals it selects. The message's bytes
    are read once, for the first signal wanted. Ends inside the block, for what follows it
    there."""
    need, lines, add = signal_lua(message_index, index, record)
    lines = ["b = b or { tvb:raw(0, n):byte(1, n) }"] + lines
    wanted = "visible or t:referenced(F[%d][%d])" % (message_index, index)
    if record["multiplexor"]:
        head = "if n >= %d then" % need
        lines = lines + ["if %s then %s end" % (wanted, add)]
    else:
        head = "if n >= %d and (%s) then" % (need, wanted)
        lines = lines + [add]
    return [indent + head] + [indent + "    " + line for line in lines]


LUA_HEAD = """-- Written by orvane-can-signals from %(sources)s. Do not edit: run
-- orvane-can-signals again. The loader in Wireshark's personal Lua plugin folder runs it.
return {
databases = %(token)s,
load = function(api)
local proto, field, show = api.proto, api.field, api.show
local f32, f64, int64, wide = api.f32, api.f64, api.int64, api.wide
local floor = math.floor
local F, V = {}, {}
local decoders, decoders_ext = {}, {}
"""

LUA_TAIL = """return decoders, decoders_ext
end,
}
"""


def lua_dissector(messages, sources):
    """The profile's dissector, and the value of the preference that selects it."""
    body = "\n".join(message_lua(m, message) for m, message in enumerate(messages, 1))
    token = "orvane-" + hashlib.sha256(
        utf8_bytes("\n".join(sources) + body)).hexdigest()[:16]
    head = LUA_HEAD % {"sources": lua_escaped(", ".join(sources)), "token": lua_string(token)}
    return head + body + "\n" + LUA_TAIL, token


def message_lua(m, message):
    abbrev = "%s.%s" % (FIELD_PREFIX, message["name"])
    out = ["-- %s, %s" % (lua_escaped(message["name"]), id_text(message))]
    values = ["    [%d] = {%s}," % (i, ", ".join("[%d] = %s" % (raw, lua_string(text))
                                                  for raw, text in record["values"].items()))
              for i, record in enumerate(message["signals"], 1) if record["values"]]
    out.append("V[%d] = {" % m)
    out.extend(values)
    out.append("}")
    out.append("F[%d] = {" % m)
    for i, record in enumerate(message["signals"], 1):
        native = ", V[%d][%d]" % (m, i) if native_values(record) else ""
        out.append("    field(%s, %s, %s%s)," % (lua_string(field_type(record)),
                                                    lua_string(abbrev + "." + record["name"]),
                                                    lua_string(field_label(record)), native))
    out.append("}")
    table = "decoders_ext" if message["extended"] else "decoders"
    if message.get("extended_multiplexing"):
        out.extend(extended_multiplexing_lua(m, message, table))
        return "\n".join(out)
    out.append("%s[%d] = function(tvb, tree, n, visible)" % (table, message["id"]))
    out.append("    if not tvb then return %s end" % lua_string(message["name"]))
    out.append("    local r = tvb()")
    out.append("    local t = tree:add(proto, r, %s)" %
               lua_string("%s (%s)" % (message["name"], id_text(message))))
    out.append("    local b")
    mux_open = None
    for i, record in enumerate(message["signals"], 1):
        if record["mux_value"] != mux_open:
            if mux_open is not None:
                out.append("    end")
            if record["mux_value"] is not None:
                out.append("    if mux == %d then" % record["mux_value"])
            mux_open = record["mux_value"]
        indent = "        " if mux_open is not None else "    "
        out.extend(signal_block(m, i, record, indent))
        if record["multiplexor"]:
            out.append(indent + "    mux = raw")
        out.append(indent + "end")
    if mux_open is not None:
        out.append("    end")
    out.append("    return %s" % lua_string(message["name"]))
    out.append("end")
    text = "\n".join(out)
    if any(record["multiplexor"] for record in message["signals"]):
        text = text.replace("    local t = tree:add(", "    local mux = nil\n    local t = tree:add(", 1)
    return text


def extended_multiplexing_lua(m, message, table):
    """The decoder of a message of extended multiplexing, as canmatrix decodes one: the
    signals that no multiplexor selects; then the first multiplexor that none selects, the
    signals its value selects, the first multiplexor among those it selects whose ranges
    hold its value, and so on down the chain."""
    records = list(enumerate(message["signals"], 1))
    out = ["%s[%d] = function(tvb, tree, n, visible)" % (table, message["id"]),
           "    if not tvb then return %s end" % lua_string(message["name"]),
           "    local r = tvb()",
           "    local t = tree:add(proto, r, %s)" % lua_string(
               "%s (%s)" % (message["name"], id_text(message))),
           "    local b"]

    def decode(index, record, indent, then=None):
        out.extend(signal_block(m, index, record, indent))
        if then:
            then(indent + "    ")
        out.append(indent + "end")

    def condition(variable, ranges):
        return " or ".join("%s == %d" % (variable, low) if low == high else
                           "(%s >= %d and %s <= %d)" % (variable, low, variable, high)
                           for low, high in ranges)

    def level(multiplexor, variable, indent, depth):
        name = multiplexor["label"]
        for index, record in records:
            if record["muxer"] == name and not record["multiplexor"] and record["ranges"]:
                out.append("%sif %s then" % (indent, condition(variable, record["ranges"])))
                decode(index, record, indent + "    ")
                out.append(indent + "end")
        subs = [(index, record) for index, record in records
                if record["multiplexor"] and record["muxer"] == name and record["ranges"]]
        if depth >= 8 or not subs:
            return
        for number, (index, record) in enumerate(subs):
            keyword = "if" if number == 0 else "elseif"
            out.append("%s%s %s then" % (indent, keyword, condition(variable, record["ranges"])))
            inner = "mux%d" % (depth + 1)
            decode(index, record, indent + "    ", lambda at, record=record, inner=inner: (
                out.append("%slocal %s = raw" % (at, inner)),
                level(record, inner, at, depth + 1)))
        out.append(indent + "end")

    for index, record in records:
        if record["muxer"] is None and not record["multiplexor"]:
            decode(index, record, "    ")
    top = [(index, record) for index, record in records
           if record["multiplexor"] and record["muxer"] is None and record["ranges"] is None]
    if top:
        index, record = top[0]
        decode(index, record, "    ", lambda at: (out.append("%slocal mux0 = raw" % at),
                                                   level(record, "mux0", at, 0)))
    out.append("    return %s" % lua_string(message["name"]))
    out.append("end")
    return out


# ---------------------------------------------------------------------------------------
# The compiled plugin's tables: the same decoding as the Lua dissector, as data. Where a
# plugin built for the Wireshark in use is installed, it reads these and the loader steps
# aside; each call from Lua into Wireshark costs more than the whole signal's arithmetic.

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


def value_text_wanted(record):
    """Whether the shown tree names a scaled signal's value-table entry (as the Lua does)."""
    return (bool(record["values"]) and not native_values(record)
            and (record["size"] <= 32 or record["kind"] == "scaled"))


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


def message_table(message):
    abbrev = "%s.%s" % (FIELD_PREFIX, message["name"])
    steps = decode_steps(message)
    lines = ["message\t%s\t%d\t%s\t%s\t%d\t%d" % (
        "extended" if message["extended"] else "standard", message["id"],
        table_text(message["name"]), table_text("%s (%s)" % (message["name"], id_text(message))),
        len(message["signals"]), len(steps))]
    for record in message["signals"]:
        pieces = bit_pieces(record["positions"])
        lines.append("signal\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%s\t%s\t%s\t%d" % (
            table_text(abbrev + "." + record["name"]), table_text(field_label(record)),
            field_type(record), record["kind"], record["size"], record["signed"],
            max(record["positions"]) // 8 + 1,
            ",".join("%d.%d.%d.%d" % piece for piece in pieces), scaling_columns(record),
            "native" if native_values(record) else
            "text" if value_text_wanted(record) else "none",
            len(record["values"]) if native_values(record) or value_text_wanted(record) else 0))
        if native_values(record) or value_text_wanted(record):
            lines.extend("value\t%d\t%s" % (raw, table_text(text))
                         for raw, text in record["values"].items())
    for index, selector, ranges, group in steps:
        lines.append("step\t%d\t%d\t%s\t%d" % (
            index, selector, ",".join("%d:%d" % pair for pair in ranges) or "-", group))
    return lines


def plugin_tables(messages, sources, token):
    lines = [TABLES_HEADER, "# Written by orvane-can-signals from %s. Do not edit: run "
             "orvane-can-signals again." % table_text(", ".join(sources)),
             "databases\t%s" % table_text(token)]
    for message in messages:
        lines.extend(message_table(message))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------
# Where Wireshark looks


def wireshark_folders(tshark="tshark"):
    """The folders `tshark -G folders` reports (name -> path); empty without tshark."""
    try:
        result = subprocess.run([tshark, "-G", "folders"], capture_output=True, text=True,
                                timeout=60)
    except (OSError, subprocess.SubprocessError):
        return {}
    folders = {}
    for line in result.stdout.splitlines():
        name, _, path = line.partition(":")
        if path.strip():
            folders.setdefault(name.strip(), path.strip())
    return folders


def profile_folder(profile, folders):
    """A profile name is a folder under Wireshark's personal configuration; a value with a
    slash is the profile's folder itself."""
    if "/" in profile:
        return os.path.abspath(profile)
    if profile in ("", ".", "..") or profile != profile.strip():
        raise Refused("%r is not a profile name" % profile)
    personal = folders.get("Personal configuration") or os.path.join(
        os.path.expanduser("~"), ".config", "wireshark")
    if profile == "Default":
        return personal
    return os.path.join(personal, "profiles", profile)


def plugin_folder(given, folders):
    if given:
        return os.path.abspath(given)
    return folders.get("Personal Lua Plugins") or os.path.join(
        os.path.expanduser("~"), ".local", "lib", "wireshark", "plugins")


def write_file(path, text):
    """Writes TEXT whole or not at all: a reader never sees half a dissector."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".orvane-can-signals-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as source:
            return source.read()
    except FileNotFoundError:
        return ""


def preference_value(text):
    """TEXT as the value of a line of a Wireshark preferences file. The file has no escapes:
    Wireshark takes a value to the end of its line, skips the blanks before it, drops a
    comma at its end and continues it on a next line that starts with a blank. So a text
    that would not read back as itself is refused rather than written. Every text that goes
    into the preferences goes through here."""
    readable = not text or text.isprintable() and text == text.strip() and not text.endswith(",")
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        readable = False
    if not readable:
        raise Refused("%r cannot be the value of a Wireshark preference" % text)
    return text


def with_preference(preferences, token):
    """The profile's preferences file with `can_signals.databases` set to TOKEN, every other
    line kept as Wireshark (or its user) wrote it."""
    lines = [line for line in preferences.splitlines()
             if not re.match(r"#?\s*%s\s*:" % re.escape(PREFERENCE), line)]
    if not lines:
        lines = ["# Configuration file for Wireshark's profile; see its Preferences."]
    lines.append("%s: %s" % (PREFERENCE, preference_value(token)))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------
# The command


def convert(paths):
    """Reads every database and returns (messages, report lines, unmapped lines), or raises
    Refused for the first database that cannot be used."""
    loaded = [(path, load_database(path)) for path in paths]
    taken = {}
    all_messages, report, unmapped = [], [], []
    for path, (frames, skipped) in loaded:
        messages, problems = describe_database(path, frames, taken)
        signals = sum(len(message["signals"]) for message in messages)
        total = sum(len(frame.signals) for frame in frames)
        report.append("%s: %d of %d signals in %d messages" % (path, signals, total, len(messages)))
        unmapped.extend("%s: %s" % (path, line) for line in skipped + problems)
        all_messages.extend(messages)
    return all_messages, report, unmapped


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="orvane-can-signals",
        description="Writes a Wireshark configuration profile that decodes the signals of "
                    "CAN databases (DBC, ARXML, KCD, SYM, ...) in every CAN capture.")
    parser.add_argument("--profile", required=True, metavar="NAME",
                        help="the profile's name (created when missing), or its folder "
                             "when the value holds a slash")
    parser.add_argument("--plugin-folder", metavar="DIR",
                        help="where the loader goes (default: Wireshark's personal Lua "
                             "plugin folder)")
    parser.add_argument("databases", nargs="+", metavar="DATABASE")
    args = parser.parse_args(argv)
    sources = [os.path.basename(path) for path in args.databases]
    try:
        messages, report, unmapped = convert(args.databases)
        folders = wireshark_folders()
        profile = profile_folder(args.profile, folders)
        plugins = plugin_folder(args.plugin_folder, folders)
        dissector = os.path.join(profile, DISSECTOR_FILE)
        loader = os.path.join(plugins, LOADER_FILE)
        # Every file's text is made before the first is written, so that a refusal leaves
        # the profile as it was.
        text, token = lua_dissector(messages, sources)
        files = [(dissector, text),
                 (os.path.join(profile, TABLES_FILE), plugin_tables(messages, sources, token)),
                 (os.path.join(profile, "preferences"),
                  with_preference(read_text(os.path.join(profile, "preferences")), token)),
                 (loader, LOADER)]
    except (Refused, OSError) as error:
        print("orvane-can-signals: %s; nothing written" % error, file=sys.stderr)
        return 1
    try:
        for path, text in files:
            write_file(path, text)
    except OSError as error:
        print("orvane-can-signals: %s" % error, file=sys.stderr)
        return 1
    for line in report:
        print(line)
    for line in unmapped:
        print("not mapped: " + line)
    print("Wrote %s (%d messages, %d signals)" %
          (dissector, len(messages), sum(len(m["signals"]) for m in messages)))
    print("Wrote %s (read by the compiled plugin, where one is installed for this "
          "Wireshark)" % os.path.join(profile, TABLES_FILE))
    print("Wrote %s" % loader)
    name = shlex.quote(args.profile if "/" not in args.profile else os.path.basename(profile))
    print("Use it: wireshark -C %s, tshark -C %s, or the profile %s in Wireshark's status "
          "bar (a Wireshark started before the profile was first written needs a restart)" %
          (name, name, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
