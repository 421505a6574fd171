// The reader of a profile's signal tables, line by line, and the arithmetic of a signal's value.
#include "signal_tables.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

const char tables_header[] = "orvane-can-signals tables 1";
const int max_frame_bytes = 64; // CAN FD

// A text column as written: \\, \t, \n and \r stand for themselves.
std::string unescaped(const std::string &column) {
    std::string text;
    for (size_t k = 0; k < column.size(); ++k) {
        char c = column[k];
        // A backslash that ends the column has nothing to escape and is kept. Before a character
        // other than t, n or r it simply drops out, which is how a doubled backslash becomes one.
        if (c == '\\' && k + 1 < column.size()) {
            char next = column[++k];
            c = next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        }
        text += c;
    }
    return text;
}

// Keeps empty parts, so the callers' column counts are strict: "a,,b" gives three parts, and an
// empty line gives one empty part rather than none.
std::vector<std::string> split(const std::string &line, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// A whole column as one number: integers in decimal, doubles as Python's repr writes them
// (from_chars ignores the locale, as it must).
template <typename Number>
bool to_number(const std::string &text, Number &value) {
    const char *end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    // Checking that the parse stopped at the end rejects trailing characters such as "12x"; a
    // number out of range for the type fails through result.ec.
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool to_integer(const std::string &text, int64_t &value) {
    return to_number(text, value);
}

// Both bounds are inclusive. The range is tested on the 64-bit number before it is narrowed, so a
// huge value cannot wrap into range, and `value` is left untouched on failure.
bool to_int_in(const std::string &text, int64_t low, int64_t high, int &value) {
    int64_t wide = 0;
    if (!to_integer(text, wide) || wide < low || wide > high)
        return false;
    value = static_cast<int>(wide);
    return true;
}

bool to_double(const std::string &text, double &value) {
    return to_number(text, value);
}

// A word of the file and the value it stands for.
template <typename Value>
struct named {
    const char *name;
    Value value;
};

template <typename Value, size_t count>
bool parse_name(const std::string &text, const named<Value> (&names)[count], Value &value) {
    for (const named<Value> &name : names)
        if (text == name.name) {
            value = name.value;
            return true;
        }
    return false;
}

const named<shown_type> field_type_names[] = {{"uint32", shown_type::uint32},
                                              {"int32", shown_type::int32},
                                              {"uint64", shown_type::uint64},
                                              {"int64", shown_type::int64},
                                              {"double", shown_type::real}};

const named<raw_kind> kind_names[] = {{"uint", raw_kind::unsigned_integer},
                                      {"int", raw_kind::signed_integer},
                                      {"scaled", raw_kind::scaled},
                                      {"float", raw_kind::floating}};

const named<value_names_shown> value_names_names[] = {{"none", value_names_shown::none},
                                                      {"native", value_names_shown::native},
                                                      {"text", value_names_shown::text}};

bool parse_pieces(const std::string &text, int size, int bytes_needed,
                  std::vector<bit_piece> &pieces) {
    int bits = 0;
    for (const std::string &piece_text : split(text, ',')) {
        std::vector<std::string> parts = split(piece_text, '.');
        bit_piece piece{};
        // The part count is tested first because the later tests index `parts`. The two sums keep
        // a piece inside its byte and inside the signal, so signal_raw_bits can shift and mask
        // without tests of its own.
        if (parts.size() != 4 || !to_int_in(parts[0], 0, bytes_needed - 1, piece.byte) ||
            !to_int_in(parts[1], 0, 7, piece.shift) || !to_int_in(parts[2], 1, 8, piece.count) ||
            !to_int_in(parts[3], 0, 63, piece.weight) || piece.shift + piece.count > 8 ||
            piece.weight + piece.count > size)
            return false;
        bits += piece.count;
        pieces.push_back(piece);
    }
    return bits == size;
}

// The first byte that holds a bit of the signal.
int first_byte_of(const std::vector<bit_piece> &pieces) {
    int first = max_frame_bytes;
    for (const bit_piece &piece : pieces)
        first = std::min(first, piece.byte);
    return first;
}

// Comparing doubles with == is sound here: powers of ten up to 10^22 are exact in a double, so the
// repeated multiplication does not round.
bool power_of_ten(double value) {
    double power = 1;
    for (int digits = 0; digits <= 22; ++digits, power *= 10)
        if (value == power)
            return true;
    return false;
}

// Whether raw * whole_factor + whole_offset stays below 2^53 for every raw value of the
// signal's size, so that it is exact in a double (and cannot overflow).
bool whole_numbers_fit(const signal_record &signal) {
    const uint64_t limit = uint64_t{1} << 53;
    // The magnitude is taken in unsigned arithmetic because negating the lowest int64_t would
    // overflow.
    uint64_t factor = signal.whole_factor < 0 ? 0 - static_cast<uint64_t>(signal.whole_factor)
                                              : static_cast<uint64_t>(signal.whole_factor);
    uint64_t offset = signal.whole_offset < 0 ? 0 - static_cast<uint64_t>(signal.whole_offset)
                                              : static_cast<uint64_t>(signal.whole_offset);
    // Rearranged from factor * 2^size + offset < 2^53 so that nothing can overflow. The offset
    // test comes first, or the subtraction could wrap. With 16 bits and offset 0, the largest
    // factor allowed is 2^37 - 1. The shift needs a size below 64, which the caller ensures by
    // ruling out wide signals first.
    return offset < limit && factor <= ((limit - offset - 1) >> signal.size);
}

// Takes "none", "exact FACTOR OFFSET SCALE" or "double FACTOR OFFSET". For example "exact 5 -400
// 10" turns a raw 1000 into (5000 - 400) / 10 = 460.
bool parse_scaling(const std::string &text, signal_record &signal) {
    std::vector<std::string> parts = split(text, ' ');
    if (parts.size() == 1 && parts[0] == "none") {
        signal.scaling = scaling_form::none;
        return true;
    }
    if (parts.size() == 4 && parts[0] == "exact") {
        signal.scaling = scaling_form::exact;
        return to_integer(parts[1], signal.whole_factor) &&
               to_integer(parts[2], signal.whole_offset) && to_double(parts[3], signal.scale) &&
               power_of_ten(signal.scale);
    }
    if (parts.size() == 3 && parts[0] == "double") {
        signal.scaling = scaling_form::approximate;
        return to_double(parts[1], signal.factor) && to_double(parts[2], signal.offset);
    }
    return false;
}

bool letter_digit_or_underscore(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A field name Wireshark can filter by: words of letters, digits and '_' joined by single
// dots, as the command writes them ("can_signals.Engine.Speed"). Wireshark stops at start-up
// on any other (a space, an empty word), so a damaged one must not reach it.
bool field_name_valid(const std::string &abbrev) {
    bool in_word = false;
    for (char c : abbrev) {
        if (c == '.' && in_word)
            in_word = false;
        else if (letter_digit_or_underscore(c))
            in_word = true;
        else
            return false;
    }
    return in_word;
}

// signal ABBREV LABEL TYPE KIND SIZE SIGNED BYTES PIECES SCALING NAMES VALUE-COUNT
bool parse_signal(const std::vector<std::string> &columns, signal_record &signal, int &values) {
    int is_signed = 0;
    if (columns.size() != 12 || columns[0] != "signal")
        return false;
    signal.abbrev = unescaped(columns[1]);
    signal.label = unescaped(columns[2]);
    signal.is_signed = false;
    if (!parse_name(columns[3], field_type_names, signal.type) ||
        !parse_name(columns[4], kind_names, signal.kind) ||
        !to_int_in(columns[5], 1, 64, signal.size) || !to_int_in(columns[6], 0, 1, is_signed) ||
        !to_int_in(columns[7], 1, max_frame_bytes, signal.bytes_needed) ||
        !parse_pieces(columns[8], signal.size, signal.bytes_needed, signal.pieces) ||
        !parse_scaling(columns[9], signal) ||
        !parse_name(columns[10], value_names_names, signal.value_names) ||
        !to_int_in(columns[11], 0, 1 << 20, values))
        return false;
    // Wireshark stops at start-up on a field without a name, or with value names that are not
    // an integer's (the command gives its own to integers of up to 32 bits alone).
    if (!field_name_valid(signal.abbrev) || signal.label.empty() ||
        (signal.value_names == value_names_shown::native && signal.type != shown_type::uint32 &&
         signal.type != shown_type::int32))
        return false;
    signal.is_signed = is_signed != 0;
    signal.first_byte = first_byte_of(signal.pieces);
    bool wide = signal.size > 32;
    switch (signal.kind) {
    case raw_kind::unsigned_integer:
        return signal.type == (wide ? shown_type::uint64 : shown_type::uint32);
    case raw_kind::signed_integer:
        return signal.type == (wide ? shown_type::int64 : shown_type::int32);
    case raw_kind::scaled:
        return signal.type == shown_type::real &&
               (signal.scaling != scaling_form::exact || (!wide && whole_numbers_fit(signal)));
    case raw_kind::floating:
        return signal.type == shown_type::real && (signal.size == 32 || signal.size == 64) &&
               signal.scaling != scaling_form::exact;
    }
    return false;
}

// "-" means no ranges; "0:3,7:7" means 0 to 3 or exactly 7, as in_ranges counts both ends in.
bool parse_ranges(const std::string &text, decode_step &step) {
    if (text == "-")
        return true;
    for (const std::string &range : split(text, ',')) {
        std::vector<std::string> ends = split(range, ':');
        int64_t low = 0, high = 0;
        if (ends.size() != 2 || !to_integer(ends[0], low) || !to_integer(ends[1], high))
            return false;
        step.ranges.emplace_back(low, high);
    }
    return true;
}

// step SIGNAL SELECTOR RANGES GROUP
bool parse_step(const std::vector<std::string> &columns, const message_record &message,
                decode_step &step) {
    int steps_before = static_cast<int>(message.steps.size());
    // A selector must be an earlier step, which lets decode_message resolve it in a single pass;
    // the first step can therefore only have -1. Signal indexes can be checked here because
    // parse_line takes in all of a message's signals before its steps. A step has ranges exactly
    // when it has a selector.
    return columns.size() == 5 && columns[0] == "step" &&
           to_int_in(columns[1], 0, static_cast<int64_t>(message.signals.size()) - 1,
                     step.signal) &&
           to_int_in(columns[2], -1, steps_before - 1, step.selector) &&
           parse_ranges(columns[3], step) && (step.selector < 0) == step.ranges.empty() &&
           to_int_in(columns[4], 0, 1 << 20, step.group);
}

const named<message_table> table_names[] = {{"standard", message_table::standard},
                                            {"extended", message_table::extended},
                                            {"j1939", message_table::j1939}};

// The largest key of each table: an 11-bit or 29-bit identifier, an 18-bit group number.
int64_t largest_key(message_table table) {
    switch (table) {
    case message_table::standard:
        return 0x7FF;
    case message_table::extended:
        return 0x1FFFFFFF;
    case message_table::j1939:
        break;
    }
    return 0x3FFFF;
}

// message TABLE KEY NAME TREE-LABEL SIGNALS STEPS [BUS SENDER RECEIVERS]: a message
// written without the last three decodes on every bus and names no nodes.
bool parse_message(const std::vector<std::string> &columns, const signal_tables &tables,
                   message_record &message, int &signals, int &steps) {
    int64_t id = 0;
    if ((columns.size() != 7 && columns.size() != 10) || columns[0] != "message" ||
        !parse_name(columns[1], table_names, message.table) || !to_integer(columns[2], id) ||
        !to_int_in(columns[5], 0, 1 << 20, signals) || !to_int_in(columns[6], 0, 1 << 20, steps))
        return false;
    if (columns.size() == 10 &&
        !to_int_in(columns[7], 0, static_cast<int64_t>(tables.buses.size()), message.bus))
        return false;
    if (id < 0 || id > largest_key(message.table))
        return false;
    message.id = static_cast<uint32_t>(id);
    message.name = unescaped(columns[3]);
    message.tree_label = unescaped(columns[4]);
    if (columns.size() == 10) {
        message.sender = unescaped(columns[8]);
        message.receivers = unescaped(columns[9]);
    }
    return true;
}

// bus NUMBER NAME, numbered from 1 in order; address BUS ADDRESS NAME. Both before the
// messages.
bool parse_bus_or_address(const std::vector<std::string> &columns, signal_tables &tables) {
    int number = 0;
    if (!tables.messages.empty())
        return false;
    if (columns.size() == 3 && columns[0] == "bus") {
        int next = static_cast<int>(tables.buses.size()) + 1;
        std::string name = unescaped(columns[2]);
        if (!to_int_in(columns[1], next, next, number) || name.empty())
            return false;
        tables.buses.push_back(name);
        return true;
    }
    node_address node{};
    if (columns.size() != 4 || columns[0] != "address" ||
        !to_int_in(columns[1], 0, static_cast<int64_t>(tables.buses.size()), node.bus) ||
        !to_int_in(columns[2], 0, 253, node.address))
        return false;
    node.name = unescaped(columns[3]);
    tables.addresses.push_back(node);
    return true;
}

// What the next line must be, as the file goes on.
struct table_reader {
    // Lines announced but not yet read. `values_left` belongs to the last signal read, the other
    // two to the last message.
    int signals_left = 0;
    int values_left = 0;
    int steps_left = 0;
};

bool parse_line(const std::string &line, signal_tables &tables, table_reader &reader) {
    std::vector<std::string> columns = split(line, '\t');
    if (reader.values_left > 0) {
        signal_record &signal = tables.messages.back().signals.back();
        value_entry name{};
        if (columns.size() != 3 || columns[0] != "value" || !to_integer(columns[1], name.raw))
            return false;
        name.text = unescaped(columns[2]);
        signal.values.push_back(name);
        --reader.values_left;
        return true;
    }
    if (reader.signals_left > 0) {
        signal_record signal{};
        int values = 0;
        if (!parse_signal(columns, signal, values))
            return false;
        tables.messages.back().signals.push_back(signal);
        reader.values_left = values;
        --reader.signals_left;
        return true;
    }
    if (reader.steps_left > 0) {
        message_record &message = tables.messages.back();
        decode_step step{};
        if (!parse_step(columns, message, step))
            return false;
        message.steps.push_back(step);
        --reader.steps_left;
        return true;
    }
    if (columns.size() == 2 && columns[0] == "databases" && tables.databases.empty()) {
        tables.databases = unescaped(columns[1]);
        return !tables.databases.empty();
    }
    if (tables.databases.empty())
        return false;
    if (!columns.empty() && (columns[0] == "bus" || columns[0] == "address"))
        return parse_bus_or_address(columns, tables);
    // The reader follows the message only once it is in the tables: a message line refused
    // half-way must not leave counts that make the damage handling drop the message before.
    message_record message{};
    int signals = 0, steps = 0;
    if (!parse_message(columns, tables, message, signals, steps))
        return false;
    tables.messages.push_back(message);
    reader.signals_left = signals;
    reader.steps_left = steps;
    return true;
}

bool in_message(const table_reader &reader) {
    return reader.signals_left || reader.values_left || reader.steps_left;
}

// Leaves out the message that the reader is in the middle of, for `why`.
void leave_out_message(signal_tables &tables, table_reader &reader, const std::string &why) {
    if (in_message(reader))
        tables.messages.pop_back();
    reader = table_reader{};
    tables.damaged.push_back(why);
}

bool starts_message(const std::string &line) {
    return line.rfind("message\t", 0) == 0;
}

// A line before the messages, of none of them: the databases, a bus, a node's address.
bool heading_line(const std::string &line) {
    for (const char *kind : {"databases\t", "bus\t", "address\t"})
        if (line.rfind(kind, 0) == 0)
            return true;
    return false;
}

} // namespace

bool parse_signal_tables(const std::string &text, signal_tables &tables, std::string &error) {
    tables = signal_tables{};
    table_reader reader;
    std::vector<std::string> lines = split(text, '\n');
    if (lines.empty() || lines[0] != tables_header) {
        error = "line 1: not \"" + std::string(tables_header) + "\"";
        return false;
    }
    bool skipping = false;     // the lines of a damaged message, up to the next message line
    bool message_line = false; // the line read last is one of the last message's
    for (size_t number = 1; number < lines.size(); ++number) {
        const std::string &line = lines[number];
        bool last = number + 1 == lines.size();
        message_line = false;
        if ((last && line.empty()) || (!line.empty() && line[0] == '#'))
            continue;
        if (skipping && !starts_message(line))
            continue;
        skipping = false;
        if (parse_line(line, tables, reader)) {
            message_line = !heading_line(line);
            continue;
        }
        // A message line where the message before still wanted lines starts a message of
        // its own after the damaged one.
        bool again = in_message(reader) && starts_message(line);
        leave_out_message(tables, reader,
                          "line " + std::to_string(number + 1) + ": cannot be read");
        skipping = !(again && parse_line(line, tables, reader));
        message_line = !skipping;
    }
    if (tables.databases.empty()) {
        error = "no line \"databases\"";
        return false;
    }
    // A last line without its line end may have been cut short: its message is left out.
    bool cut_short = !text.empty() && text.back() != '\n' && message_line;
    if (cut_short && !in_message(reader))
        tables.messages.pop_back();
    if (in_message(reader) || cut_short)
        leave_out_message(tables, reader, "the file ends early");
    return true;
}

std::string interface_bus(const char *interface_name) {
    std::string name = interface_name ? interface_name : "";
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits > 0 && (digits == name.size() || name.compare(digits, 3, " - ") == 0)) {
        size_t first = name.find_first_not_of('0');
        first = first < digits ? first : digits - 1; // "0 - ...", "007 - ..."
        return name.substr(first, digits - first);
    }
    return name == "unknown" ? "" : name;
}

uint64_t signal_raw_bits(const signal_record &signal, const uint8_t *bytes) {
    uint64_t raw = 0;
    for (const bit_piece &piece : signal.pieces) {
        // Held in 64 bits because the shift by `weight` can reach 63.
        uint64_t bits = (bytes[piece.byte] >> piece.shift) & ((1u << piece.count) - 1);
        raw |= bits << piece.weight;
    }
    return raw;
}

double wide_as_double(const signal_record &signal, uint64_t raw) {
    double hi = static_cast<double>(raw >> 32);
    double joined = hi * 4294967296.0 + static_cast<double>(raw & 0xFFFFFFFFu);
    if (signal.is_signed && hi >= static_cast<double>(uint64_t{1} << (signal.size - 33)))
        joined -= signal.size == 64 ? 18446744073709551616.0
                                    : static_cast<double>(uint64_t{1} << signal.size);
    return joined;
}

namespace {

int64_t sign_extended(uint64_t raw, int size) {
    // Fills the bits above the sign bit with ones: the 12-bit 0xB34 is 2868 and becomes 2868 -
    // 4096 = -1228. A 64-bit value is already complete, and shifting by 64 would be undefined.
    if (size < 64 && (raw >> (size - 1)) & 1)
        raw |= ~uint64_t{0} << size;
    return static_cast<int64_t>(raw);
}

// A value of up to 32 bits scaled as the Lua dissector scales it, so both agree to the bit.
double scaled_narrow(const signal_record &signal, int64_t raw) {
    if (signal.scaling == scaling_form::exact) {
        // Cannot overflow or round, because parse_signal accepted the factor and offset through
        // whole_numbers_fit. That leaves the division as the single rounding.
        double whole = static_cast<double>(raw * signal.whole_factor + signal.whole_offset);
        return signal.scale == 1 ? whole : whole / signal.scale;
    }
    return static_cast<double>(raw) * signal.factor + signal.offset;
}

// A value of 33 to 64 bits, scaled.
double scaled_wide(const signal_record &signal, uint64_t raw, int64_t &key) {
    key = signal.is_signed ? sign_extended(raw, signal.size) : static_cast<int64_t>(raw);
    return wide_as_double(signal, raw) * signal.factor + signal.offset;
}

double floating_value(const signal_record &signal, uint64_t raw) {
    double value = 0;
    if (signal.size == 32) {
        // Narrowed first so that memcpy copies the four meaningful bytes whatever the machine's
        // byte order.
        uint32_t bits = static_cast<uint32_t>(raw);
        float narrow = 0;
        std::memcpy(&narrow, &bits, sizeof narrow);
        value = narrow;
    } else {
        std::memcpy(&value, &raw, sizeof value);
    }
    if (signal.scaling == scaling_form::approximate)
        value = value * signal.factor + signal.offset;
    return value;
}

} // namespace

// Does not check the frame's length; decode_message does so before calling. `real_value` stays 0
// for plain integer kinds.
signal_reading read_signal(const signal_record &signal, const uint8_t *bytes) {
    uint64_t raw = signal_raw_bits(signal, bytes);
    signal_reading reading{
        raw, signal.is_signed ? sign_extended(raw, signal.size) : static_cast<int64_t>(raw), 0.0};
    if (signal.kind == raw_kind::floating) {
        // The value-table key of a 32-bit float is its bits, as in the Lua dissector.
        reading.signed_value = static_cast<int64_t>(raw);
        reading.real_value = floating_value(signal, raw);
    } else if (signal.kind == raw_kind::scaled) {
        reading.real_value = signal.size <= 32 ? scaled_narrow(signal, reading.signed_value)
                                               : scaled_wide(signal, raw, reading.signed_value);
    }
    return reading;
}

// Searches in table order, so the first of several entries with the same key wins. The pointer
// refers into `signal` and lasts only as long as its value list is unchanged.
const std::string *value_name(const signal_record &signal, int64_t key) {
    for (const value_entry &name : signal.values)
        if (name.raw == key)
            return &name.text;
    return nullptr;
}

namespace {

bool in_ranges(const decode_step &step, int64_t value) {
    for (const auto &range : step.ranges)
        if (value >= range.first && value <= range.second)
            return true;
    return false;
}

} // namespace

void decode_message(const message_record &message, const uint8_t *bytes, int length,
                    std::vector<char> &taken, std::vector<signal_reading> &readings) {
    size_t count = message.steps.size();
    // The flags are cleared for each frame, but resize keeps old readings, so readings[k] means
    // something only where taken[k] is set.
    taken.assign(count, 0);
    readings.resize(count);
    // Groups are numbered per message from 1; a chosen group is remembered by its number.
    // Kept from frame to frame (dissection runs on one thread), so that a frame of
    // extended multiplexing allocates nothing.
    static std::vector<int> chosen_groups;
    chosen_groups.clear();
    for (size_t k = 0; k < count; ++k) {
        const decode_step &step = message.steps[k];
        // `taken` is tested first because the reading of a step that was skipped may be left from
        // an earlier frame. Skipping a selector therefore skips the steps that depend on it.
        if (step.selector >= 0 &&
            (!taken[step.selector] || !in_ranges(step, readings[step.selector].signed_value)))
            continue;
        // The group is claimed before the length test, so a matching step uses it up even when the
        // frame is too short for its signal. With ranges 0:3 and 2:5 in one group, a selector
        // value of 2 takes the first step and skips the second.
        if (step.group) {
            bool chosen = false;
            for (int group : chosen_groups)
                chosen = chosen || group == step.group;
            if (chosen)
                continue;
            chosen_groups.push_back(step.group);
        }
        const signal_record &signal = message.signals[step.signal];
        if (length < signal.bytes_needed)
            continue;
        readings[k] = read_signal(signal, bytes);
        taken[k] = 1;
    }
}
