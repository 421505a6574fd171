"""The Lua dissector of a profile: the databases' messages as Lua that the loader runs."""

import decimal
import hashlib
import math

from orvane_can_signals.buses import bus_number
from orvane_can_signals.fields import (FIELD_PREFIX, field_label, field_type, id_text,
                                       native_values, table_kind, utf8_bytes, value_text_wanted)
from orvane_can_signals.layout import bit_pieces
from orvane_can_signals.scaling import exact_scaling

DISSECTOR_FILE = "orvane_can_signals.lua"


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


def scaled_expression(factor, offset, size):
    """Lua for raw * FACTOR + OFFSET: exact where the whole numbers allow it, otherwise plain
    double arithmetic."""
    exact = exact_scaling(factor, offset, size)
    if exact:
        whole_factor, whole_offset, scale = exact
        text = "raw * %d + %d" % (whole_factor, whole_offset)
        return "(%s) / %d" % (text, scale) if scale > 1 else text
    return "raw * %s + %s" % (lua_number(factor), lua_number(offset))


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
            lines.append("local v = int64(hi, lo, %d, %s, %s)" % (size, signed, field))
    # In a shown tree the field covers the bytes its bits lie in, which the window
    # highlights; otherwise the message's bytes, one range object for all signals, which
    # costs less than one per signal.
    first = min(positions) // 8
    own = "tvb(%d, %d)" % (first, last + 1 - first)
    if value_text_wanted(record):
        # A value table on a scaled value: its entry goes into the text, built only when
        # the tree is shown.
        label = "show(%s, v, \"\", raw, V[%d][%d])" % (
            lua_string(field_label(record)), message_index, index)
        add = "if visible then t:add(%s, %s, v, %s) else t:add(%s, r, v) end" % (
            field, own, label, field)
    else:
        add = "t:add(%s, visible and %s or r, v)" % (field, own)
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
-- The decoders by bus: S[1] those of every bus, then one set for each bus that a database
-- is bound to; each by table (identifier, or J1939 parameter group), with the names of the
-- J1939 nodes by source address.
local S = { { standard = decoders, extended = decoders_ext, j1939 = {}, nodes = {} } }
"""


LUA_TAIL = """return decoders, decoders_ext, S
end,
}
"""


def lua_sets(profile):
    """The statements that make the sets of decoders beyond the first, and name the J1939
    nodes of each."""
    out = ["S[%d] = { bus = %s, standard = {}, extended = {}, j1939 = {}, nodes = {} }" %
           (number, lua_string(bus)) for number, bus in enumerate(profile["buses"], 2)]
    for number, bus in enumerate([None] + profile["buses"], 1):
        out.extend("S[%d].nodes[%d] = %s" % (number, address, lua_string(name))
                   for address, name in sorted(profile["addresses"].get(bus, {}).items()))
    return out


def lua_dissector(profile, sources):
    """The profile's dissector, and the value of the preference that selects it."""
    body = "\n".join(lua_sets(profile) + [
        message_lua(m, message, "S[%d].%s" % (bus_number(profile, message) + 1,
                                              table_kind(message)))
        for m, message in enumerate(profile["messages"], 1)])
    token = "orvane-" + hashlib.sha256(
        utf8_bytes("\n".join(sources) + body)).hexdigest()[:16]
    head = LUA_HEAD % {"sources": lua_escaped(", ".join(sources)), "token": lua_string(token)}
    return head + body + "\n" + LUA_TAIL, token


def lua_return(message):
    """What a message's decoder returns: its name, sender and receivers (nil: none)."""
    return "return " + ", ".join(lua_string(message[key]) if message[key] else "nil"
                                 for key in ("name", "sender", "receivers"))


def message_lua(m, message, table):
    """The message's value names, fields and decoder, the decoder put into TABLE."""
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
    if message.get("extended_multiplexing"):
        out.extend(extended_multiplexing_lua(m, message, table))
        return "\n".join(out)
    out.append("%s[%d] = function(tvb, tree, n, visible)" % (table, message["id"]))
    out.append("    if not tvb then %s end" % lua_return(message))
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
    out.append("    " + lua_return(message))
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
           "    if not tvb then %s end" % lua_return(message),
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
    out.append("    " + lua_return(message))
    out.append("end")
    return out
