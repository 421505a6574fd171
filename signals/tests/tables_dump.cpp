// A test tool: a profile's tables file read by the compiled plugin's own reader, its texts
// printed back in hexadecimal, so that a test can see what the plugin takes from the file.
//
// Usage: orvane_tables_dump FILE. Prints one line per record:
//   databases HEX
//   message standard|extended ID HEX-NAME HEX-TREE-LABEL
//   signal HEX-ABBREV HEX-LABEL
//   value RAW HEX-TEXT
//   damaged WHY            (a message left out: "line 12: cannot be read")
// where HEX is the text's bytes, two lowercase digits each ("-" for an empty text). A file
// the reader refuses prints its reason on standard error, and the status is 1.
#include "signal_tables.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string hex(const std::string &text) {
    static const char digits[] = "0123456789abcdef";
    if (text.empty())
        return "-";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

const char *message_table_name(message_table table) {
    return table == message_table::standard   ? "standard"
           : table == message_table::extended ? "extended"
                                              : "j1939";
}

void print_tables(const signal_tables &tables) {
    std::printf("databases %s\n", hex(tables.databases).c_str());
    for (const message_record &message : tables.messages) {
        std::printf("message %s %u %s %s\n", message_table_name(message.table), message.id,
                    hex(message.name).c_str(), hex(message.tree_label).c_str());
        for (const signal_record &signal : message.signals) {
            std::printf("signal %s %s\n", hex(signal.abbrev).c_str(), hex(signal.label).c_str());
            for (const value_entry &value : signal.values)
                std::printf("value %lld %s\n", static_cast<long long>(value.raw),
                            hex(value.text).c_str());
        }
    }
    for (const std::string &why : tables.damaged)
        std::printf("damaged %s\n", why.c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane_tables_dump FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    signal_tables tables;
    std::string error;
    if (!parse_signal_tables(text.str(), tables, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    print_tables(tables);
    return 0;
}
