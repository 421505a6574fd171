-- A test tool: a profile's Lua dissector loaded as the loader loads it (Lua source only, no
-- globals but math.floor), with stand-ins for what the loader hands it, and the texts it
-- gives Wireshark printed in hexadecimal, in the form of orvane_tables_dump:
--   databases HEX
--   message standard|extended ID HEX-NAME
--   signal HEX-ABBREV HEX-LABEL
--   value RAW HEX-TEXT      (the value names Wireshark shows itself)
-- Usage: lua5.2 lua_texts.lua FILE (or lua5.4); runs under Lua 5.2 and 5.4.
local function hex(text)
    if text == "" then return "-" end
    return (text:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local file = assert(io.open(arg[1], "rb"))
local text = file:read("*a")
file:close()
local definitions = assert(load(text, "=dissector", "t", { math = { floor = math.floor } }))()
print("databases " .. hex(definitions.databases))

-- Fields in the order the dissector makes them, printed once its messages are known.
local fields = {}
local function field(kind, abbrev, label, values)
    local made = { abbrev = abbrev, label = label, values = values }
    fields[#fields + 1] = made
    return made
end
local function none() end
local api = { proto = {}, field = field, f32 = none, f64 = none, int64 = none, wide = none,
              show = none }
local standard, extended = definitions.load(api)

-- Messages by identifier, the standard ones first (a decoder called without a frame names
-- its message), then the fields in the order the dissector makes them.
local messages = {}
for kind, decoders in pairs({ standard = standard, extended = extended }) do
    for id, decode in pairs(decoders) do
        messages[#messages + 1] = { kind = kind, id = id, name = decode() }
    end
end
table.sort(messages, function(a, b)
    if a.kind ~= b.kind then return a.kind == "standard" end
    return a.id < b.id
end)
for _, message in ipairs(messages) do
    print(string.format("message %s %d %s", message.kind, message.id, hex(message.name)))
end
for _, made in ipairs(fields) do
    print("signal " .. hex(made.abbrev) .. " " .. hex(made.label))
    if made.values then
        local raws = {}
        for raw in pairs(made.values) do raws[#raws + 1] = raw end
        table.sort(raws)
        for _, raw in ipairs(raws) do
            print(string.format("value %.0f %s", raw, hex(made.values[raw])))
        end
    end
end
