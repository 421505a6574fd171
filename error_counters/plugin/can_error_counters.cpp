// The compiled dissector of the error counters: a Wireshark plugin with the Lua dissector's fields.
//
// Linux writes a controller's transmit and receive error counters into an error frame whose class
// bits hold 0x200 (CAN_ERR_CNT): data[6] the transmit, data[7] the receive error counter.
// Wireshark's SocketCAN dissector shows those bytes only as "Controller specific data", and calls
// no other dissector for an error frame, so this one is a postdissector, as the Lua dissector
// can_error_counters.lua is. Unlike the Lua, it knows the frame's link type: every frame that is
// not SocketCAN costs it one comparison. Fields, labels, tree and Info text are the Lua
// dissector's, item for item, so that filters, columns and graphs made with one work with the
// other; the Lua dissector steps aside where this plugin is loaded (it finds the dissector
// "can_error_counters" registered).
#include <epan/packet.h>
#include <epan/proto.h>
#include <wiretap/wtap.h>

#include <cstdio>

#include "wireshark_plugin.h"

namespace {

// The packet of LINKTYPE_CAN_SOCKETCAN that an error frame is: a classic frame of 16 bytes.
const unsigned frame_size = 16;
const unsigned id_error_offset = 0;    // the ID word's top byte: the error flag 0x20000000
const uint8_t id_error_flag = 0x20;    //   as 0x20 there
const unsigned id_counters_offset = 2; // the class 0x200 (counters present, CAN_ERR_CNT)
const uint8_t class_counters = 0x02;   //   as 0x02 there
const unsigned id_bus_off_offset = 3;  // the class 0x40 (bus off, CAN_ERR_BUSOFF)
const uint8_t class_bus_off = 0x40;    //   there
const unsigned length_offset = 4;      // the length: 8 in every error frame (CAN_ERR_DLC)
const uint8_t error_frame_length = 8;
const unsigned fd_flags_offset = 5; // 0 in a classic frame (a CAN FD frame has 0x04 there)
const unsigned reserved_offset = 6; // 0 in an error frame, and so the next byte
const unsigned len8_dlc_offset = 7; //   (the length code beyond 8, which it has none of)
const unsigned tec_offset = 14;     // data[6]: the transmit error counter
const unsigned rec_offset = 15;     // data[7]: the receive error counter
const unsigned warning_limit = 96;  // a counter at 96 or more: error warning
const unsigned passive_limit = 128; // a counter above 127: error passive

int proto_error_counters = -1;
int hf_tec = -1;
int hf_rec = -1;
int hf_state = -1;
int ett_error_counters = -1;

// A SocketCAN packet, read by Wireshark from a file or a capture of that link type.
bool is_socketcan(const packet_info *pinfo) {
    const wtap_rec *rec = pinfo->rec;
    return rec && rec->rec_type == REC_TYPE_PACKET &&
           rec->rec_header.packet_header.pkt_encap == WTAP_ENCAP_SOCKETCAN;
}

// The bytes of an error frame with counters, or nullptr: a frame of any other kind, or one cut
// short by the capture's snapshot length.
const uint8_t *counters_frame(tvbuff_t *tvb) {
    if (tvb_captured_length(tvb) != frame_size || tvb_reported_length(tvb) != frame_size)
        return nullptr;
    const uint8_t *bytes = tvb_get_ptr(tvb, 0, frame_size);
    bool counters = (bytes[id_error_offset] & id_error_flag) &&
                    (bytes[id_counters_offset] & class_counters) &&
                    bytes[length_offset] == error_frame_length && bytes[fd_flags_offset] == 0 &&
                    bytes[reserved_offset] == 0 && bytes[len8_dlc_offset] == 0;
    return counters ? bytes : nullptr;
}

// The state that the counters imply, as the controller confines its faults.
const char *error_state(unsigned tec, unsigned rec, bool bus_off) {
    unsigned highest = tec > rec ? tec : rec;
    if (bus_off)
        return "bus off";
    if (highest >= passive_limit)
        return "error passive";
    if (highest >= warning_limit)
        return "error warning";
    return "error active";
}

int dissect_error_counters(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *) {
    const uint8_t *bytes = is_socketcan(pinfo) ? counters_frame(tvb) : nullptr;
    if (!bytes)
        return 0;
    unsigned tec = bytes[tec_offset], rec = bytes[rec_offset];
    const char *state = error_state(tec, rec, bytes[id_bus_off_offset] & class_bus_off);
    char summary[sizeof "TEC 255, REC 255, error passive"];
    snprintf(summary, sizeof summary, "TEC %u, REC %u, %s", tec, rec, state);
    proto_item *item = proto_tree_add_item(tree, proto_error_counters, tvb, tec_offset, 2, ENC_NA);
    proto_item_append_text(item, ", %s", summary);
    proto_tree *counters = proto_item_add_subtree(item, ett_error_counters);
    proto_tree_add_item(counters, hf_tec, tvb, tec_offset, 1, ENC_BIG_ENDIAN);
    proto_tree_add_item(counters, hf_rec, tvb, rec_offset, 1, ENC_BIG_ENDIAN);
    // A value of no bytes of its own, as the Lua dissector adds it: at the packet's start.
    proto_item_set_generated(proto_tree_add_string(counters, hf_state, tvb, 0, 0, state));
    col_append_fstr(pinfo->cinfo, COL_INFO, " (%s)", summary);
    return frame_size;
}

void register_error_counters(void) {
    // The names the Lua dissector's Proto gives: its filter name, upper-cased as the short one.
    proto_error_counters =
        proto_register_protocol("CAN error counters", "CAN_ERROR_COUNTERS", "can_error_counters");
    static hf_register_info fields[] = {
        {&hf_tec,
         {"Transmit error counter (TEC)", "can_error_counters.tec", FT_UINT8, BASE_DEC, nullptr, 0,
          nullptr, HFILL}},
        {&hf_rec,
         {"Receive error counter (REC)", "can_error_counters.rec", FT_UINT8, BASE_DEC, nullptr, 0,
          nullptr, HFILL}},
        {&hf_state,
         {"Error state", "can_error_counters.state", FT_STRING, BASE_NONE, nullptr, 0,
          "What the counters imply (ISO 11898-1), or bus off as the frame says", HFILL}},
    };
    proto_register_field_array(proto_error_counters, fields, G_N_ELEMENTS(fields));
    static int *subtrees[] = {&ett_error_counters};
    proto_register_subtree_array(subtrees, G_N_ELEMENTS(subtrees));
    // By name, for the Lua dissector to see that this plugin does the work.
    register_postdissector(
        register_dissector("can_error_counters", dissect_error_counters, proto_error_counters));
}

} // namespace

void plugin_register(void) {
    static proto_plugin plugin;
    plugin.register_protoinfo = register_error_counters;
    plugin.register_handoff = nullptr;
    proto_register_plugin(&plugin);
}
