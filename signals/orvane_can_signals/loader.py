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

local profiles = {} -- the preference's value -> { standard = {...}, extended = {...} }
for _, profile in ipairs(found) do pcall(profile.definitions.load, noting) end
for _, profile in ipairs(found) do
    local definitions = profile.definitions
    if not profiles[definitions.databases] then
        local ok, standard, extended = pcall(definitions.load, api)
        if ok and type(standard) == "table" then
            profiles[definitions.databases] = { standard = standard, extended = extended }
        else
            damaged(profile.path, standard)
        end
    end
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
