// The compiled dissector of CAN signals: a Wireshark plugin that reads the profiles' tables.
//
// It decodes the tables orvane-can-signals writes into each profile, with the same fields as the
// Lua dissector it writes beside them. Built for one Wireshark release; where it is loaded, the Lua
// loader steps aside. Like the loader, it reads every profile's tables when Wireshark starts
// (plugins register before any profile is read, and fields cannot wait), and decodes with the
// tables that the profile's preference `can_signals.databases` names.
#include <epan/dissectors/packet-socketcan.h>
#include <epan/epan.h>
#include <epan/packet.h>
#include <epan/prefs.h>
#include <epan/proto.h>
#include <wiretap/wtap.h>
#include <ws_version.h>
#include <wsutil/filesystem.h>
#include <wsutil/report_message.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "signal_tables.h"
#include "wireshark_plugin.h"

namespace {

const char tables_file[] = "orvane_can_signals.tables";

// The messages of one bus (or of every bus) by table and key, and its J1939 nodes' names.
struct bus_messages {
    std::unordered_map<uint32_t, int> by_key[3]; // [message_table] -> key -> message
    std::unordered_map<int, std::string> nodes;  // J1939 source address -> node name
};

// One profile's tables, with the field of each signal and its messages by bus: [0] those
// of every bus, [n] those of the tables' bus n.
struct profile_tables {
    signal_tables tables;
    std::vector<std::vector<int>> fields; // [message][signal] -> index into field_ids
    std::vector<bus_messages> buses;
    std::unordered_map<std::string, int> bus_numbers;
};

int proto_can_signals = -1;
int ett_can_signals = -1;
const char *databases_preference = "";
std::vector<profile_tables> profiles;
int *field_ids = nullptr;            // Wireshark's ids, filled in by registration
std::vector<shown_type> field_types; // the type each field is registered with
std::vector<char> field_natives;     // whether Wireshark shows its value names itself
const profile_tables *active = nullptr;
// The steps a frame takes: kept between frames, as dissection runs on one thread.
std::vector<char> taken;
std::vector<signal_reading> readings;

std::string file_text(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void load_profile(const std::filesystem::path &folder) {
    std::filesystem::path path = folder / tables_file;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    profile_tables profile;
    std::string why;
    if (!parse_signal_tables(file_text(path), profile.tables, why)) {
        report_failure("orvane-can-signals: %s is damaged (%s): write it again", path.c_str(),
                       why.c_str());
        return;
    }
    // The messages of damaged lines are left out; the others decode.
    const std::vector<std::string> &damaged = profile.tables.damaged;
    if (!damaged.empty())
        report_failure("orvane-can-signals: %s is damaged (%s, %zu message%s left out): write it "
                       "again",
                       path.c_str(), damaged[0].c_str(), damaged.size(),
                       damaged.size() == 1 ? "" : "s");
    for (const profile_tables &other : profiles)
        if (other.tables.databases == profile.tables.databases)
            return;
    profiles.push_back(profile);
}

void load_profiles(void) {
    char *profiles_dir = get_profiles_dir();
    std::filesystem::path folder(profiles_dir);
    g_free(profiles_dir);
    load_profile(folder.parent_path());
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        load_profile(entry.path());
}

enum ftenum field_type(shown_type type) {
    switch (type) {
    case shown_type::uint32:
        return FT_UINT32;
    case shown_type::int32:
        return FT_INT32;
    case shown_type::uint64:
        return FT_UINT64;
    case shown_type::int64:
        return FT_INT64;
    case shown_type::real:
        break;
    }
    return FT_DOUBLE;
}

// The value string of a signal whose entries Wireshark shows itself (kept for good).
const value_string *native_value_string(const signal_record &signal) {
    value_string *names = g_new0(value_string, signal.values.size() + 1);
    for (size_t k = 0; k < signal.values.size(); ++k) {
        names[k].value = static_cast<guint32>(signal.values[k].raw);
        names[k].strptr = signal.values[k].text.c_str();
    }
    return names;
}

header_field_info field_info(const signal_record &signal, shown_type shown, bool native) {
    header_field_info info = {signal.label.c_str(),
                              signal.abbrev.c_str(),
                              field_type(shown),
                              shown == shown_type::real ? BASE_NONE : BASE_DEC,
                              native ? native_value_string(signal) : nullptr,
                              0,
                              nullptr,
                              HFILL};
    return info;
}

// One type per field name, in every profile, as the Lua dissector makes it: where the
// profiles give a name different types (an integer in one, a double in another), it is a
// double in each, so that a display filter reads a value the same way whichever profile
// is in use.
std::map<std::string, shown_type> types_by_name(void) {
    std::map<std::string, shown_type> types;
    for (const profile_tables &profile : profiles)
        for (const message_record &message : profile.tables.messages)
            for (const signal_record &signal : message.signals) {
                auto noted = types.emplace(signal.abbrev, signal.type);
                if (noted.first->second != signal.type)
                    noted.first->second = shown_type::real;
            }
    return types;
}

// One field per name and label, shared by the profiles that hold the same signal, as the
// Lua dissector does; a signal with Wireshark's own value names gets a field of its own
// (an integer field: a double has none, and shows no names).
void register_fields(void) {
    std::map<std::string, shown_type> types = types_by_name();
    std::map<std::string, int> shared;
    std::vector<const signal_record *> unique;
    for (profile_tables &profile : profiles) {
        for (const message_record &message : profile.tables.messages) {
            std::vector<int> fields;
            for (const signal_record &signal : message.signals) {
                shown_type shown = types[signal.abbrev];
                bool native =
                    signal.value_names == value_names_shown::native && shown == signal.type;
                std::string key = std::to_string(static_cast<int>(shown)) + "\t" + signal.abbrev +
                                  "\t" + signal.label;
                auto found = shared.find(key);
                if (!native && found != shared.end()) {
                    fields.push_back(found->second);
                    continue;
                }
                if (!native)
                    shared[key] = static_cast<int>(unique.size());
                fields.push_back(static_cast<int>(unique.size()));
                unique.push_back(&signal);
                field_types.push_back(shown);
                field_natives.push_back(native);
            }
            profile.fields.push_back(fields);
        }
    }
    field_ids = g_new(int, unique.size() + 1);
    hf_register_info *registered = g_new0(hf_register_info, unique.size() + 1);
    for (size_t k = 0; k < unique.size(); ++k) {
        field_ids[k] = -1;
        registered[k].p_id = &field_ids[k];
        registered[k].hfinfo = field_info(*unique[k], field_types[k], field_natives[k]);
    }
    proto_register_field_array(proto_can_signals, registered, static_cast<int>(unique.size()));
}

void index_messages(void) {
    for (profile_tables &profile : profiles) {
        profile.buses.resize(profile.tables.buses.size() + 1);
        for (size_t k = 0; k < profile.tables.buses.size(); ++k)
            profile.bus_numbers[profile.tables.buses[k]] = static_cast<int>(k + 1);
        for (const node_address &node : profile.tables.addresses)
            profile.buses[node.bus].nodes.emplace(node.address, node.name);
        for (size_t k = 0; k < profile.tables.messages.size(); ++k) {
            const message_record &message = profile.tables.messages[k];
            auto &keys = profile.buses[message.bus].by_key[static_cast<int>(message.table)];
            keys.emplace(message.id, static_cast<int>(k));
        }
    }
}

// The bus of each interface of the file being read (by section and interface), as the
// tables name buses: found once per interface.
std::map<std::pair<unsigned, uint32_t>, std::string> interface_buses;

// The tables of the profile in use, looked up again whenever Wireshark starts reading
// anew or the preference changes (a profile switched), not for every frame.
void select_tables(void) {
    active = nullptr;
    interface_buses.clear();
    for (const profile_tables &profile : profiles)
        if (databases_preference && profile.tables.databases == databases_preference)
            active = &profile;
}

// An integer signal's value as a double, for a field that another profile makes a double.
double integer_as_double(const signal_record &signal, const signal_reading &reading) {
    if (signal.size > 32)
        return wide_as_double(signal, reading.unsigned_value);
    return signal.is_signed ? static_cast<double>(reading.signed_value)
                            : static_cast<double>(reading.unsigned_value);
}

// The signal's field (FIELD, the index of its registration), over the bytes its bits lie
// in (which the window highlights).
void add_signal(proto_tree *tree, tvbuff_t *tvb, int field, const signal_record &signal,
                const signal_reading &reading) {
    int start = signal.first_byte, length = signal.bytes_needed - signal.first_byte;
    shown_type shown = field_types[field];
    field = field_ids[field];
    switch (shown) {
    case shown_type::uint32:
        proto_tree_add_uint(tree, field, tvb, start, length,
                            static_cast<guint32>(reading.unsigned_value));
        return;
    case shown_type::int32:
        proto_tree_add_int(tree, field, tvb, start, length,
                           static_cast<gint32>(reading.signed_value));
        return;
    case shown_type::uint64:
        proto_tree_add_uint64(tree, field, tvb, start, length, reading.unsigned_value);
        return;
    case shown_type::int64:
        proto_tree_add_int64(tree, field, tvb, start, length, reading.signed_value);
        return;
    case shown_type::real:
        break;
    }
    double value =
        signal.type == shown_type::real ? reading.real_value : integer_as_double(signal, reading);
    // An integer's value names go with an integer field alone, as in the Lua dissector.
    if (signal.value_names != value_names_shown::text) {
        proto_tree_add_double(tree, field, tvb, start, length, value);
        return;
    }
    // A scaled value's table entry goes into the line's text.
    const std::string *name = value_name(signal, reading.signed_value);
    proto_tree_add_double_format(tree, field, tvb, start, length, value, "%s: %.14g%s%s%s",
                                 signal.label.c_str(), value, name ? " (" : "",
                                 name ? name->c_str() : "", name ? ")" : "");
}

// The bus the frame was captured on, as the tables name buses; empty where the capture
// names no interface.
const std::string &frame_bus(const packet_info *pinfo) {
    static const std::string none;
    if (!pinfo->rec || !(pinfo->rec->presence_flags & WTAP_HAS_INTERFACE_ID))
        return none;
    uint32_t interface_id = pinfo->rec->rec_header.packet_header.interface_id;
#if WIRESHARK_VERSION_MAJOR > 4 || (WIRESHARK_VERSION_MAJOR == 4 && WIRESHARK_VERSION_MINOR >= 2)
    unsigned section =
        pinfo->rec->presence_flags & WTAP_HAS_SECTION_NUMBER ? pinfo->rec->section_number : 0;
    auto key = std::make_pair(section, interface_id);
    auto found = interface_buses.find(key);
    if (found == interface_buses.end())
        found =
            interface_buses
                .emplace(key,
                         interface_bus(epan_get_interface_name(pinfo->epan, interface_id, section)))
                .first;
#else
    auto key = std::make_pair(0u, interface_id);
    auto found = interface_buses.find(key);
    if (found == interface_buses.end())
        found = interface_buses
                    .emplace(key, interface_bus(epan_get_interface_name(pinfo->epan, interface_id)))
                    .first;
#endif
    return found->second;
}

// The message of a frame and the bus whose messages hold it: its bus's own first, then
// those of every bus. A frame of no known bus is decoded by those of every bus, then by
// the other buses' in the order given. -1 where none decodes it.
int find_message(const packet_info *pinfo, message_table table, int &bus) {
    int kind = static_cast<int>(table);
    const std::vector<bus_messages> &buses = active->buses;
    auto lookup = [&](int number) {
        const auto &keys = buses[number].by_key[kind];
        auto found = keys.find(pinfo->match_uint);
        bus = number;
        return found == keys.end() ? -1 : found->second;
    };
    if (buses.size() == 1)
        return lookup(0);
    const std::string &name = frame_bus(pinfo);
    if (!name.empty()) {
        auto own = active->bus_numbers.find(name);
        int message = own == active->bus_numbers.end() ? -1 : lookup(own->second);
        return message >= 0 ? message : lookup(0);
    }
    for (size_t number = 0; number < buses.size(); ++number) {
        int message = lookup(static_cast<int>(number));
        if (message >= 0)
            return message;
    }
    return -1;
}

const std::string *node_at(const bus_messages &bus, int address) {
    auto found = bus.nodes.find(address);
    return found == bus.nodes.end() ? nullptr : &found->second;
}

// Who sent the frame, and to whom, in the Source and Destination columns: the message's
// sender and receivers; for J1939, the nodes at the frame's addresses, where the database
// names them (J1939's own address numbers stay otherwise). The columns show the frame's
// addresses where it has any, so J1939's are cleared (a SocketCAN frame has no link
// address), as in the Lua dissector.
void show_nodes(packet_info *pinfo, const message_record &message, const bus_messages &bus,
                const can_info *can) {
    std::string sender = message.sender, receivers = message.receivers;
    if (message.table == message_table::j1939) {
        if (!can || pinfo->dl_src.type != AT_NONE)
            return;
        int source = static_cast<int>(can->id & 0xFF);
        bool pdu1 = ((can->id >> 16) & 0xFF) < 240;
        int destination = static_cast<int>((can->id >> 8) & 0xFF);
        const std::string *from = node_at(bus, source);
        const std::string *to = pdu1 ? node_at(bus, destination) : nullptr;
        if (!from && !to && (pdu1 || receivers.empty()))
            return;
        clear_address(&pinfo->src);
        clear_address(&pinfo->dst);
        sender = from ? *from : std::to_string(source);
        receivers = to ? *to : pdu1 ? std::to_string(destination) : receivers;
    }
    if (!sender.empty())
        col_add_str(pinfo->cinfo, COL_DEF_SRC, sender.c_str());
    if (!receivers.empty())
        col_add_str(pinfo->cinfo, COL_DEF_DST, receivers.c_str());
}

int dissect_message(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, message_table table,
                    const void *data) {
    if (!active)
        return 0;
    int bus = 0;
    int found = find_message(pinfo, table, bus);
    if (found < 0)
        return 0;
    const message_record &message = active->tables.messages[found];
    int length = static_cast<int>(tvb_captured_length(tvb));
    col_append_fstr(pinfo->cinfo, COL_INFO, " %s", message.name.c_str());
    show_nodes(pinfo, message, active->buses[bus], static_cast<const can_info *>(data));
    if (!tree)
        return length;
    proto_item *item = proto_tree_add_protocol_format(tree, proto_can_signals, tvb, 0, -1, "%s",
                                                      message.tree_label.c_str());
    proto_tree *signals = proto_item_add_subtree(item, ett_can_signals);
    decode_message(message, tvb_get_ptr(tvb, 0, length), length, taken, readings);
    const std::vector<int> &fields = active->fields[found];
    for (size_t k = 0; k < message.steps.size(); ++k) {
        if (!taken[k])
            continue;
        int signal = message.steps[k].signal;
        add_signal(signals, tvb, fields[signal], message.signals[signal], readings[k]);
    }
    call_data_dissector(tvb, pinfo, tree);
    return length;
}

int dissect_standard(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
    return dissect_message(tvb, pinfo, tree, message_table::standard, data);
}

int dissect_extended(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
    return dissect_message(tvb, pinfo, tree, message_table::extended, data);
}

// J1939 hands on the CAN frame's information it was given.
int dissect_j1939(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
    return dissect_message(tvb, pinfo, tree, message_table::j1939, data);
}

void register_can_signals(void) {
    proto_can_signals = proto_register_protocol("CAN signals", "CAN_SIGNALS", "can_signals");
    module_t *module = prefs_register_protocol(proto_can_signals, select_tables);
    prefs_register_string_preference(
        module, "databases", "Databases",
        "The databases of this profile's orvane_can_signals.tables, set by orvane-can-signals",
        &databases_preference);
    static int *subtrees[] = {&ett_can_signals};
    proto_register_subtree_array(subtrees, 1);
    load_profiles();
    register_fields();
    index_messages();
    register_init_routine(select_tables);
    // By name, for the Lua loader to see that this plugin does the work.
    register_dissector("can_signals", dissect_standard, proto_can_signals);
}

// Every identifier of every profile and bus: the tables in use decide whether a frame is
// theirs. J1939's parameter groups come from J1939's table of groups, which the profile's
// Decode As of CAN's payloads to J1939 feeds.
void hand_off_can_signals(void) {
    const char *const tables[] = {"can.id", "can.extended_id", "j1939.pgn"};
    dissector_handle_t handles[] = {find_dissector("can_signals"),
                                    create_dissector_handle(dissect_extended, proto_can_signals),
                                    create_dissector_handle(dissect_j1939, proto_can_signals)};
    for (const profile_tables &profile : profiles)
        for (const bus_messages &bus : profile.buses)
            for (int kind = 0; kind < 3; ++kind)
                for (const auto &message : bus.by_key[kind])
                    dissector_add_uint(tables[kind], message.first, handles[kind]);
}

} // namespace

void plugin_register(void) {
    static proto_plugin plugin;
    plugin.register_protoinfo = register_can_signals;
    plugin.register_handoff = hand_off_can_signals;
    proto_register_plugin(&plugin);
}
