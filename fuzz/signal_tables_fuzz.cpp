// Fuzz target: the compiled plugin's reader of a profile's signal tables, and its decoding.
//
// The reader gets any file, and every message it accepts is decoded. Wireshark reads these files at
// start-up, so a damaged one must be refused, never crash it or make a frame read beyond its bytes.
//
// The input is the file's text. Every message the reader accepts is decoded from frames
// of every length from 0 to 64 bytes, each held in a buffer of exactly that length, so
// that AddressSanitizer sees any read beyond the frame; a decoded signal must fit in it.
#include "signal_tables.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

void decode_every_length(const message_record &message) {
    std::vector<char> taken;
    std::vector<signal_reading> readings;
    for (int length = 0; length <= 64; ++length) {
        std::vector<uint8_t> frame(length, static_cast<uint8_t>(0xA5 ^ length));
        decode_message(message, frame.data(), length, taken, readings);
        for (size_t k = 0; k < message.steps.size(); ++k) {
            if (!taken[k])
                continue;
            const signal_record &signal = message.signals[message.steps[k].signal];
            check(signal.bytes_needed <= length);
            value_name(signal, readings[k].signed_value);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    signal_tables tables;
    std::string error;
    if (!parse_signal_tables(text, tables, error)) {
        check(!error.empty());
        return 0;
    }
    for (const message_record &message : tables.messages)
        decode_every_length(message);
    return 0;
}
