"""The loader in Wireshark's personal Lua plugin folder, the same for every profile."""

from orvane_can_signals.lua import DISSECTOR_FILE

LOADER_FILE = "orvane_can_signals_loader.lua"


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
local proto_j1939 = Proto("can_signals_j1939", "CAN signals, J1939 parameter groups")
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

-- One type per field name, in every profile: where the profiles give a name different types
-- (an integer in one, a double in another), its field is a double in each, so that a
-- display filter reads a value the same way whichever profile is in use. So the names and
-- types of every profile's fields are noted first (`note` stands in for `field`), and the
-- fields made after.
local types = {} -- a field's name -> its one type
local function note(kind, abbrev)
    local known = types[abbrev]
    types[abbrev] = (known == nil or known == kind) and kind or "double"
    return {}
end
-- One field per name and label, shared by the profiles that hold the same signal; an
-- integer with a value table has Wireshark show the table's entry itself (a double cannot,
-- and shows none).
local fields, field_list, doubled = {}, {}, {}
local function field(kind, abbrev, label, values)
    local shown = types[abbrev] or kind
    if shown ~= kind then values = nil end
    local key = shown .. " " .. abbrev .. " " .. label
    local made = not values and fields[key]
    if not made then
        if values then
            made = ProtoField[shown](abbrev, label, base.DEC, values)
        else
            made = ProtoField[shown](abbrev, label)
            fields[key] = made
        end
        field_list[#field_list + 1] = made
    end
    if shown ~= kind then doubled[made] = true end
    return made
end
-- A raw value of 33 to 64 bits: a 64-bit integer, or a number for a field that is a double
-- (MADE, the field; older dissectors name none).
local function int64_for(hi, lo, size, signed, made)
    if made and doubled[made] then return wide(hi, lo, size, signed) end
    return int64(hi, lo, size, signed)
end
local api = { proto = proto, field = field, f32 = f32, f64 = f64, int64 = int64_for,
              wide = wide, show = show }
local noting = { proto = proto, field = note, f32 = f32, f64 = f64, int64 = int64_for,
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

local function damaged(path, problem)
    report_failure("orvane-can-signals: " .. path .. " is damaged (" .. tostring(problem) ..
        "): write it again")
end

-- The dissector of the profile in FOLDER, added to FOUND; a damaged one is said.
local function read_profile(folder, found)
    local path = folder .. "/%(file)s"
    local file = io.open(path, "rb")
    if not file then return end
    local text = file:read("*a")
    file:close()
    local ok, definitions = pcall(run_dissector, text or "", path)
    if ok and (type(definitions) ~= "table" or type(definitions.load) ~= "function") then
        ok, definitions = false, "it holds no dissector"
    end
    if not ok then return damaged(path, definitions) end
    found[#found + 1] = { path = path, definitions = definitions }
end
local found = {}
local base = Dir.personal_config_path()
read_profile(base, found)
if Dir.exists(base .. "/profiles") then
    for name in Dir.open(base .. "/profiles") do read_profile(base .. "/profiles/" .. name, found) end
end

-- The decoders of a profile by bus: sets[1] those of every bus, sets[2], ... one bus each
-- (a dissector written before there were buses has none but its identifiers').
local function decoders(standard, extended, sets)
    if type(sets) ~= "table" then
        sets = { { standard = standard, extended = extended, j1939 = {}, nodes = {} } }
    end
    -- The keys that some bus's set holds: only their frames need to know their bus.
    local buses, bound = nil, { standard = {}, extended = {}, j1939 = {} }
    for k = 2, #sets do
        buses = buses or {}
        buses[sets[k].bus] = sets[k]
        for kind, keys in pairs(bound) do
            for key in pairs(sets[k][kind]) do keys[key] = true end
        end
    end
    return { sets = sets, buses = buses, bound = bound }
end

local profiles = {} -- the preference's value -> { sets = ..., buses = ... or nil, bound = ... }
for _, profile in ipairs(found) do pcall(profile.definitions.load, noting) end
for _, profile in ipairs(found) do
    local definitions = profile.definitions
    if not profiles[definitions.databases] then
        local ok, standard, extended, sets = pcall(definitions.load, api)
        if ok and type(standard) == "table" then
            profiles[definitions.databases] = decoders(standard, extended, sets)
        else
            damaged(profile.path, standard)
        end
    end
end
proto.fields = field_list

-- What tells buses apart and names a J1939 frame's nodes, read only where some profile
-- needs it: each field read costs as much as a signal.
local with_buses, with_j1939 = false, false
for _, profile in pairs(profiles) do
    with_buses = with_buses or profile.buses ~= nil
    for _, set in ipairs(profile.sets) do with_j1939 = with_j1939 or next(set.nodes) ~= nil end
end
local interface_name = with_buses and Field.new("frame.interface_name")
local j1939_source = with_j1939 and Field.new("j1939.src_addr")
local j1939_destination = with_j1939 and Field.new("j1939.dst_addr")

-- The bus a frame was captured on: the channel number that the program's interface names
-- begin with ("0 - Virtual CAN FD channel 0"), or another capture's interface name
-- ("can0"); nil where the capture names no interface (dumpcap's "unknown" without the
-- interface information).
local bus_of_name = {}
local function frame_bus()
    local found = interface_name and interface_name()
    if not found then return nil end
    local name = found.value
    local bus = bus_of_name[name]
    if bus == nil then
        bus = name:match("^(%%d+) %%- ") or (name ~= "" and name ~= "unknown" and name) or false
        if bus and bus:match("^%%d+$") then bus = tostring(tonumber(bus)) end
        bus_of_name[name] = bus
    end
    return bus or nil
end

-- The profile in use, looked up again whenever Wireshark starts reading or dissecting anew
-- (a file opened, the profile switched), not for every frame.
local active = nil
local proto_handle -- the dissector of `proto`, once it has one
function proto.init() active = profiles[proto.prefs.databases] end

-- The decoder of a frame: its bus's database first, then those of every bus. A frame of
-- no known bus is decoded by those of every bus, then by the others in the order given.
local function decoder_of(kind, key)
    local sets = active.sets
    local decode = sets[1][kind][key]
    if not active.bound[kind][key] then return sets[1], decode end
    local bus = frame_bus()
    if bus then
        local set = active.buses[bus]
        local own = set and set[kind][key]
        if own then return set, own end
        return sets[1], decode
    end
    if decode then return sets[1], decode end
    for k = 2, #sets do
        decode = sets[k][kind][key]
        if decode then return sets[k], decode end
    end
    return nil, nil
end

-- Who sent the frame, and to whom, in the Source and Destination columns: the message's
-- sender and receivers; for J1939, the nodes at the frame's addresses, where the database
-- names them (J1939's own address numbers stay otherwise). The columns show the frame's
-- addresses where it has any, so J1939's are cleared (a SocketCAN frame has no link
-- address: the empty one takes their place).
local function show_nodes(kind, set, pinfo, sender, receivers)
    if kind == "j1939" then
        local source, destination = j1939_source(), j1939_destination()
        local from = source and set.nodes[source.value]
        local to = destination and set.nodes[destination.value]
        if not destination then to = receivers end
        if not from and not to then return end
        if tostring(pinfo.dl_src) ~= "NONE" then return end
        pinfo.src, pinfo.dst = pinfo.dl_src, pinfo.dl_dst
        sender = from or (source and tostring(source.value))
        receivers = to or (destination and tostring(destination.value))
    end
    if sender then pinfo.cols.src:set(sender) end
    if receivers then pinfo.cols.dst:set(receivers) end
end

-- Which fields a frame needs. A tree that is shown (packet details, tshark -V) needs all of
-- them; one that is not (a display filter, a column, tshark -T fields) only those that the
-- filter, column or tap reads, which Wireshark calls referenced: Wireshark itself drops
-- the others unseen, so the dissector does not decode them at all, since each call from
-- Lua into Wireshark costs more than the arithmetic. A tree that does not exist (tshark's
-- summary lines) references nothing: only the message's name is wanted. The protocol is
-- referenced as soon as one of its fields is, or a tap wants every protocol's item.
local function dissect(kind, tvb, pinfo, tree)
    if not active then return 0 end
    local set, decode = decoder_of(kind, pinfo.match_uint)
    if not decode then return 0 end
    local n = tvb:len()
    local visible = tree.visible
    local name, sender, receivers
    if not visible and not tree:referenced(proto_handle) then
        name, sender, receivers = decode()
    else
        name, sender, receivers = decode(tvb, tree, n, visible)
        if visible or tree:referenced(data_dissector) then
            data_dissector:call(tvb, pinfo, tree)
        end
    end
    pinfo.cols.info:append(" " .. name)
    if sender or receivers then show_nodes(kind, set, pinfo, sender, receivers) end
    return n
end
function proto.dissector(tvb, pinfo, tree) return dissect("standard", tvb, pinfo, tree) end
function proto_ext.dissector(tvb, pinfo, tree) return dissect("extended", tvb, pinfo, tree) end
function proto_j1939.dissector(tvb, pinfo, tree) return dissect("j1939", tvb, pinfo, tree) end
proto_handle = Dissector.get("can_signals")

-- Every identifier of every profile and bus: the profile in use decides whether a frame is
-- its own. J1939's parameter groups come from J1939's table of groups, which the profile's
-- Decode As of CAN's payloads to J1939 feeds.
local tables = { standard = DissectorTable.get("can.id"),
                 extended = DissectorTable.get("can.extended_id"),
                 j1939 = DissectorTable.get("j1939.pgn") }
local handlers = { standard = proto, extended = proto_ext, j1939 = proto_j1939 }
local registered = { standard = {}, extended = {}, j1939 = {} }
for _, profile in pairs(profiles) do
    for _, set in ipairs(profile.sets) do
        for kind, table in pairs(tables) do
            for key in pairs(set[kind] or {}) do
                if not registered[kind][key] then table:add(key, handlers[kind]) end
                registered[kind][key] = true
            end
        end
    end
end
""" % {"file": DISSECTOR_FILE}
