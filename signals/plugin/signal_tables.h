// A profile's signal tables read into plain records, and a signal's value from a frame's bytes.
//
// The tables are those that orvane-can-signals writes into a Wireshark profile. Nothing here knows
// Wireshark, so the unit tests exercise it in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The type of the field Wireshark shows for a signal.
enum class shown_type { uint32, int32, uint64, int64, real };

// What the raw bits mean.
enum class raw_kind { unsigned_integer, signed_integer, scaled, floating };

// How a scaled or floating value is computed from the raw one.
enum class scaling_form { none, exact, approximate };

// What the shown tree says of a value-table entry: nothing, Wireshark's own entry (an
// integer field with a value string), or the entry in the line's text.
enum class value_names_shown { none, native, text };

// A run of bits side by side in one byte: ((byte >> shift) & (2^count - 1)) << weight.
struct bit_piece {
    int byte;
    int shift;
    int count;
    int weight;
};

struct value_entry {
    int64_t raw;
    std::string text;
};

struct signal_record {
    std::string abbrev;
    std::string label; // the signal's name with its unit
    shown_type type;
    raw_kind kind;
    int size;
    bool is_signed;
    int first_byte;   // the signal's bits lie in bytes first_byte to bytes_needed - 1
    int bytes_needed; // the frame must be this long to hold the signal
    std::vector<bit_piece> pieces;
    scaling_form scaling;
    int64_t whole_factor; // exact: (raw * whole_factor + whole_offset) / scale, where
    int64_t whole_offset; // 2^size * |whole_factor| + |whole_offset| < 2^53 keeps the
    double scale;         // whole numbers exact; scale is a power of ten up to 10^22
    double factor;        // approximate: raw * factor + offset
    double offset;
    value_names_shown value_names;
    std::vector<value_entry> values;
};

// One signal in decoding order: taken when its selector step was decoded with a value in
// the ranges, and no earlier step of the same group (an if/elseif chain) was chosen.
struct decode_step {
    int signal;
    int selector; // an earlier step of the message, or -1
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int group; // 0: none
};

// The dissector table a message is found by: CAN's identifiers, standard or extended, or
// J1939's parameter groups (from any source address and priority).
enum class message_table { standard, extended, j1939 };

struct message_record {
    message_table table;
    uint32_t id; // the identifier, or the parameter group number
    int bus;     // 0: every bus, else the number of the bus in signal_tables::buses
    std::string name;
    std::string tree_label;
    std::string sender;    // the node that sends it, or empty
    std::string receivers; // those that read it (", " between them), or empty
    std::vector<signal_record> signals;
    std::vector<decode_step> steps;
};

// A J1939 node's name at its source address on a bus (0: every bus).
struct node_address {
    int bus;
    int address;
    std::string name;
};

struct signal_tables {
    std::string databases;          // the preference value that selects these tables
    std::vector<std::string> buses; // bus 1, 2, ...: a channel number ("0") or interface name
    std::vector<node_address> addresses;
    std::vector<message_record> messages;
    // Why messages were left out, one text for each ("line 12: cannot be read", "the file
    // ends early"): a damaged line costs the message it lies in, and nothing else.
    std::vector<std::string> damaged;
};

// The bus a capture's interface name carries, as the tables name buses: the channel number
// that the program's interface names begin with ("0 - Virtual CAN FD channel 0" -> "0"), or
// another capture's interface name itself ("can0"); empty where there is none (no name, or
// dumpcap's stand-in "unknown").
std::string interface_bus(const char *interface_name);

// Reads a tables file's text. A file that is not one, or that names no databases, is
// refused: returns false and says why in `error` ("line 1: ..."). Otherwise returns true
// with the messages that were read whole, and says in `tables.damaged` which were not.
bool parse_signal_tables(const std::string &text, signal_tables &tables, std::string &error);

// A signal's raw bits as an unsigned number (pieces summed), from a frame long enough.
uint64_t signal_raw_bits(const signal_record &signal, const uint8_t *bytes);

// A decoded signal: the field's value and the key of value tables and multiplexing.
struct signal_reading {
    uint64_t unsigned_value; // uint32 / uint64 fields
    int64_t signed_value;    // int32 / int64 fields; also the selector and value-table key
    double real_value;       // real fields
};

signal_reading read_signal(const signal_record &signal, const uint8_t *bytes);

// A raw value of 33 to 64 bits (signed or not, as the signal is) as a double, as the Lua
// dissector makes it: its high and low halves joined.
double wide_as_double(const signal_record &signal, uint64_t raw);

// The entry of `key` in the signal's value table, or nullptr.
const std::string *value_name(const signal_record &signal, int64_t key);

// Which steps of the message a frame of `length` bytes decodes, and their readings, in
// order; `taken[k]` says whether step k was decoded.
void decode_message(const message_record &message, const uint8_t *bytes, int length,
                    std::vector<char> &taken, std::vector<signal_reading> &readings);
