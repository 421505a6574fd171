-- The error counters of SocketCAN error frames as fields: can_error_counters.tec, .rec, .state.
--
-- Linux writes a controller's transmit and receive error counters into an error frame whose
-- class bits hold 0x200 (CAN_ERR_CNT): data[6] the transmit, data[7] the receive error
-- counter. Wireshark's SocketCAN dissector shows those bytes only as "Controller specific
-- data" (4.0, 4.4 and 4.6), so that no display filter, column or I/O graph can use them. This
-- postdissector gives them fields of their own, with the error state they imply, and adds
-- nothing to any other frame.
--
-- Wireshark calls a postdissector for every frame of every capture it dissects, so the test
-- that a frame is none of its business comes first and costs two calls into Wireshark. It
-- reads the packet's bytes rather than the SocketCAN dissector's fields: a Lua field
-- extractor registers a tap that makes tshark build a tree for every frame, and dissect
-- every frame of a capture that it only writes into a file, whatever the capture holds.
-- The packet is LINKTYPE_CAN_SOCKETCAN's classic frame: 16 bytes, the CAN ID word in
-- big-endian order, the length, 3 bytes that a classic frame leaves 0 (a CAN FD frame
-- carries 0x04 in the first), then 8 data bytes.
--
-- One file for Wireshark 4.0 (Lua 5.2) and 4.4 and 4.6 (Lua 5.4): plain arithmetic on the
-- bytes, no bit operators (5.2 has none, 5.4 no bit32 library).

-- Where the compiled plugin (plugin/can_error_counters.cpp, built for one Wireshark release) is
-- loaded, it has registered the same protocol before any Lua file runs, and decodes the same
-- fields at next to no cost on other frames: this file steps aside. So does the copy that
-- Wireshark loads second where the file is installed twice (for every user and in the user's
-- own folder): a protocol cannot be registered twice. (Dissector.get answers nil for a name
-- that nothing registered, or fails in some releases.)
local asked, loaded = pcall(Dissector.get, "can_error_counters")
if asked and loaded then return end

local proto = Proto("can_error_counters", "CAN error counters")
local tec_field = ProtoField.uint8("can_error_counters.tec", "Transmit error counter (TEC)",
    base.DEC)
local rec_field = ProtoField.uint8("can_error_counters.rec", "Receive error counter (REC)",
    base.DEC)
local state_field = ProtoField.string("can_error_counters.state", "Error state",
    base.NONE, "What the counters imply (ISO 11898-1), or bus off as the frame says")
proto.fields = { tec_field, rec_field, state_field }

local FRAME_SIZE = 16         -- a classic frame of LINKTYPE_CAN_SOCKETCAN
local ERROR_FRAME_LENGTH = 8  -- Linux's error frames always carry 8 bytes (CAN_ERR_DLC)
local TEC_OFFSET = 14         -- data[6]
local REC_OFFSET = 15         -- data[7]
local WARNING_LIMIT = 96      -- a counter at 96 or more: error warning
local PASSIVE_LIMIT = 128     -- a counter above 127: error passive

-- Bit B (a power of two) of the byte V.
local function has(v, b)
    return v % (2 * b) >= b
end

-- The bytes of an error frame with counters, or nil. Byte 0 of the ID word holds the
-- error flag 0x20000000 as 0x20; byte 2 the class 0x200 (counters) as 0x02, byte 3 the
-- class 0x40 (bus off). A classic frame has none of the CAN FD flag 0x04 in byte 5, and
-- bytes 6 and 7 of the header are 0 for an error frame, which has no length code.
local function counters_frame(tvb)
    if tvb:len() ~= FRAME_SIZE then return nil end
    if not has(tvb:raw(0, 1):byte(), 0x20) then return nil end
    if tvb:reported_len() ~= FRAME_SIZE then return nil end
    local _, _, classes, low, length, fd_flags, reserved, len8 = tvb:raw(0, 8):byte(1, 8)
    if not has(classes, 0x02) or length ~= ERROR_FRAME_LENGTH or fd_flags ~= 0 or
        reserved ~= 0 or len8 ~= 0 then
        return nil
    end
    return has(low, 0x40)
end

-- The state that the counters imply, as the controller confines its faults.
local function error_state(tec, rec, bus_off)
    if bus_off then return "bus off" end
    local highest = math.max(tec, rec)
    if highest >= PASSIVE_LIMIT then return "error passive" end
    if highest >= WARNING_LIMIT then return "error warning" end
    return "error active"
end

function proto.dissector(tvb, pinfo, tree)
    local bus_off = counters_frame(tvb)
    if bus_off == nil then return end
    local tec = tvb(TEC_OFFSET, 1):uint()
    local rec = tvb(REC_OFFSET, 1):uint()
    local state = error_state(tec, rec, bus_off)
    local summary = string.format("TEC %d, REC %d, %s", tec, rec, state)
    local item = tree:add(proto, tvb(TEC_OFFSET, 2))
    item:append_text(", " .. summary)
    item:add(tec_field, tvb(TEC_OFFSET, 1))
    item:add(rec_field, tvb(REC_OFFSET, 1))
    item:add(state_field, state):set_generated()
    pinfo.cols.info:append(" (" .. summary .. ")")
end

register_postdissector(proto)
