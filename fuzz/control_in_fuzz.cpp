// Fuzz target: the reader of control-in on any bytes that reach the pipe, in reads of any size.
//
// The first input byte seeds the read sizes (1 to 256 bytes, or everything at once), the
// rest is what arrives on the pipe. The messages the reader hands out must be those of a
// plain reading of the whole input by the framing rules (a byte other than 'T' where a
// message should start is passed over, a length below 2 passes over the 4 header bytes, a
// length above the longest the window sends passes over the 'T' alone, a message longer
// than 4096 bytes in all is passed over whole, an incomplete message at the end waits),
// whatever the cuts; every payload lies within the reader's buffer.
#include "control.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

struct found {
    uint8_t control;
    uint8_t command;
    std::string payload;
    bool operator==(const found &other) const {
        return control == other.control && command == other.command && payload == other.payload;
    }
};

// The framing rules read straight off the whole input.
std::vector<found> plain_reading(const uint8_t *data, size_t size) {
    std::vector<found> messages;
    size_t at = 0;
    while (at < size) {
        if (data[at] != 'T') {
            at++;
            continue;
        }
        if (size - at < 4)
            break;
        const size_t length = size_t{data[at + 1]} << 16 | size_t{data[at + 2]} << 8 | data[at + 3];
        if (length < 2) {
            at += 4;
            continue;
        }
        if (length > 65535 + 2) { // Wireshark's toolbar sends no payload above 65535 bytes
            at++;
            continue;
        }
        if (4 + length > CONTROL_MESSAGE_SIZE) {
            at += 4 + length;
            continue;
        }
        if (size - at < 4 + length)
            break;
        messages.push_back(
            {data[at + 4], data[at + 5],
             std::string(reinterpret_cast<const char *>(data + at + 6), length - 2)});
        at += 4 + length;
    }
    return messages;
}

control_reader reader;

std::vector<found> reading_in_cuts(const uint8_t *data, size_t size, uint8_t seed) {
    init_control_reader(&reader);
    std::vector<found> messages;
    uint32_t cut = seed;
    control_message message;
    for (size_t at = 0; at < size;) {
        cut = cut * 1103515245u + 12345u;
        const size_t wanted = seed == 0 ? size : 1 + (cut >> 16) % 256;
        const size_t taken =
            feed_control_reader(&reader, data + at, wanted < size - at ? wanted : size - at);
        at += taken;
        size_t handed_out = 0;
        while (next_control_message(&reader, &message)) {
            check(message.payload_length <= CONTROL_PAYLOAD_SIZE);
            check(message.payload >= reader.buffer &&
                  message.payload + message.payload_length <= reader.buffer + sizeof reader.buffer);
            messages.push_back({message.control, message.command,
                                std::string(reinterpret_cast<const char *>(message.payload),
                                            message.payload_length)});
            handed_out++;
        }
        check(taken > 0 || handed_out > 0); // a reader that takes nothing more is stuck
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::vector<found> expected = plain_reading(data + 1, size - 1);
    check(reading_in_cuts(data + 1, size - 1, data[0]) == expected);
    return 0;
}
