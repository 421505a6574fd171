// The compiled dissector of CAN signals: a Wireshark plugin that reads the profiles' tables.
//
// It decodes the tables orvane-can-signals writes into each profile, with the same fields as the
// Lua dissector it writes beside them. Built for one Wireshark release; where it is loaded, the Lua
// loader steps aside. Like the loader, it reads every profile's tables when Wireshark starts
// (plugins register before any profile is read, and fields cannot wait), and decodes with the
// tables that the profile's preference `can_signals.databases` names.
#include <epan/packet.h>
#include <epan/prefs.h>
#include <epan/proto.h>
#include <ws_version.h>
#include <wsutil/filesystem.h>
#include <wsutil/report_message.h>

// Wireshark 4.2 and later ask a plugin what kind it is.
#define ORVANE_PLUGIN_DESCRIBES                                                                    \
    (WIRESHARK_VERSION_MAJOR > 4 || (WIRESHARK_VERSION_MAJOR == 4 && WIRESHARK_VERSION_MINOR >= 2))
#if ORVANE_PLUGIN_DESCRIBES
#include <wsutil/plugins.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "signal_tables.h"

// What Wireshark looks up in the plugin: built for one release (major and minor) only.
extern "C" {
WS_DLL_PUBLIC const char plugin_version[];
WS_DLL_PUBLIC const int plugin_want_major;
WS_DLL_PUBLIC const int plugin_want_minor;
WS_DLL_PUBLIC void plugin_register(void);
#if ORVANE_PLUGIN_DESCRIBES
WS_DLL_PUBLIC uint32_t plugin_describe(void);
#endif
}
const char plugin_version[] = "0.1.0";
const int plugin_want_major = WIRESHARK_VERSION_MAJOR;
const int plugin_want_minor = WIRESHARK_VERSION_MINOR;

namespace {

const char tables_file[] = "orvane_can_signals.tables";

// One profile's tables, with the field of each signal and its messages by identifier.
struct profile_tables {
    signal_tables tables;
    std::vector<std::vector<int>> fields; // [message][signal] -> index into field_ids
    std::unordered_map<uint32_t, int> standard;
    std::unordered_map<uint32_t, int> extended;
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
        for (size_t k = 0; k < profile.tables.messages.size(); ++k) {
            const message_record &message = profile.tables.messages[k];
            (message.extended ? profile.extended : profile.standard)[message.id] =
                static_cast<int>(k);
        }
    }
}

// The tables of the profile in use, looked up again whenever Wireshark starts reading
// anew or the preference changes (a profile switched), not for every frame.
void select_tables(void) {
    active = nullptr;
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

int dissect_message(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, bool extended) {
    if (!active)
        return 0;
    const auto &messages = extended ? active->extended : active->standard;
    auto found = messages.find(pinfo->match_uint);
    if (found == messages.end())
        return 0;
    const message_record &message = active->tables.messages[found->second];
    int length = static_cast<int>(tvb_captured_length(tvb));
    col_append_fstr(pinfo->cinfo, COL_INFO, " %s", message.name.c_str());
    if (!tree)
        return length;
    proto_item *item = proto_tree_add_protocol_format(tree, proto_can_signals, tvb, 0, -1, "%s",
                                                      message.tree_label.c_str());
    proto_tree *signals = proto_item_add_subtree(item, ett_can_signals);
    decode_message(message, tvb_get_ptr(tvb, 0, length), length, taken, readings);
    const std::vector<int> &fields = active->fields[found->second];
    for (size_t k = 0; k < message.steps.size(); ++k) {
        if (!taken[k])
            continue;
        int signal = message.steps[k].signal;
        add_signal(signals, tvb, fields[signal], message.signals[signal], readings[k]);
    }
    call_data_dissector(tvb, pinfo, tree);
    return length;
}

int dissect_standard(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *) {
    return dissect_message(tvb, pinfo, tree, false);
}

int dissect_extended(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *) {
    return dissect_message(tvb, pinfo, tree, true);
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

// Every identifier of every profile: the tables in use decide whether a frame is theirs.
void hand_off_can_signals(void) {
    dissector_handle_t standard = find_dissector("can_signals");
    dissector_handle_t extended = create_dissector_handle(dissect_extended, proto_can_signals);
    for (const profile_tables &profile : profiles) {
        for (const auto &message : profile.standard)
            dissector_add_uint("can.id", message.first, standard);
        for (const auto &message : profile.extended)
            dissector_add_uint("can.extended_id", message.first, extended);
    }
}

} // namespace

void plugin_register(void) {
    static proto_plugin plugin;
    plugin.register_protoinfo = register_can_signals;
    plugin.register_handoff = hand_off_can_signals;
    proto_register_plugin(&plugin);
}

#if ORVANE_PLUGIN_DESCRIBES
uint32_t plugin_describe(void) {
    return WS_PLUGIN_DESC_DISSECTOR;
}
#endif
