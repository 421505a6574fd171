// The control pipes' messages in-process: their framing, and the reader that splits what
// the window writes into messages however the reads cut it.
#include "control.h"
#include "support/host_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The payload is passed with an explicit length, and only the bytes reported as written are kept,
// so whole messages can be compared as strings.
std::string framed(uint8_t control, uint8_t command, const std::string &payload) {
    uint8_t message[CONTROL_MESSAGE_SIZE];
    size_t size = frame_control_message(message, control, command, payload.data(), payload.size());
    return std::string(reinterpret_cast<const char *>(message), size);
}

TEST(ControlFraming, SyncLengthOfWhatFollowsControlCommandPayload) {
    // The three bytes after 54 are the length, high byte first, with control and command counted
    // in: four letters give 6, an empty payload 2.
    EXPECT_EQ(hex(framed(0, CONTROL_SET, "Load")), "54 00 00 06 00 01 4c 6f 61 64");
    EXPECT_EQ(hex(framed(CONTROL_LOG, CONTROL_ADD, "")), "54 00 00 02 02 02");
    // The longest payload fills one atomic pipe write; a longer one is cut to it.
    const std::string longest(CONTROL_PAYLOAD_SIZE, 'x');
    const std::string message = framed(0, CONTROL_ERROR, longest + "yz");
    EXPECT_EQ(message.size(), size_t{CONTROL_MESSAGE_SIZE});
    // 0x0ffc is 4092: 2 for control and command plus 4090 of payload. The 4 bytes before them
    // bring the message to 4096.
    EXPECT_EQ(hex(message.substr(0, 6)), "54 00 0f fc 00 09");
}

// What the reader hands out, one "control/command:payload" per message.
std::vector<std::string> read_messages(const std::string &bytes, size_t chunk) {
    control_reader reader;
    init_control_reader(&reader);
    std::vector<std::string> found;
    control_message message;
    for (size_t at = 0; at < bytes.size();) {
        const size_t size = std::min(chunk, bytes.size() - at);
        // The reader may take fewer bytes than offered, so the position moves by what it returns;
        // the inner loop then drains the whole messages before the rest is offered again.
        at += feed_control_reader(&reader, reinterpret_cast<const uint8_t *>(bytes.data()) + at,
                                  size);
        while (next_control_message(&reader, &message))
            found.push_back(std::to_string(message.control) + "/" +
                            std::to_string(message.command) + ":" +
                            std::string(reinterpret_cast<const char *>(message.payload),
                                        message.payload_length));
    }
    return found;
}

struct reader_case {
    const char *what;
    std::string bytes;
    std::vector<std::string> messages;
};

void PrintTo(const reader_case &c, std::ostream *os) {
    *os << c.what;
}

const std::string initialized = "T\0\0\2\0\0"s; // what the window sends once it is ready
// Length 2, control 1, command 1, no payload: "1/1:" in the expected lists. The s suffix keeps the
// zero bytes, where a plain C string would end.
const std::string reset_press = "T\0\0\2\1\1"s;

const reader_case reader_cases[] = {
    {"the window's start and a button press", initialized + reset_press, {"0/0:", "1/1:"}},
    {"a value with its payload", "T\0\0\5\0\1abc"s, {"0/1:abc"}},
    {"bytes before a message are passed over", "xyz\0"s + reset_press, {"1/1:"}},
    {"a length below 2 is passed over", "T\0\0\1"s + "T\0\0\0"s + reset_press, {"1/1:"}},
    {"a message longer than any taken is passed over whole",
     "T\0\x10\x01\0\1"s + std::string(4095, 'T') + reset_press,
     {"1/1:"}},
    {"the longest message the window sends is passed over whole",
     "T\x01\0\x01\0\1"s + std::string(65535, 'T') + reset_press,
     {"1/1:"}},
    {"a length no window sends is garbage: the next message is found at once",
     "T\xff\xff\xff"s + reset_press,
     {"1/1:"}},
    {"one byte beyond the longest the window sends is garbage",
     "T\x01\0\x02"s + reset_press,
     {"1/1:"}},
    {"a garbage header whose length bytes begin the next message",
     "T" + reset_press + initialized,
     {"1/1:", "0/0:"}},
    {"a message not yet whole waits for the rest", reset_press + "T\0\0\5\0\1ab"s, {"1/1:"}},
    {"the longest message taken",
     "T\0\x0f\xfc\0\1"s + std::string(4090, 'a'),
     {"0/1:" + std::string(4090, 'a')}},
};

class ControlReader : public ::testing::TestWithParam<reader_case> {};

TEST_P(ControlReader, FindsTheSameMessagesHoweverTheReadsCutThem) {
    // A chunk of 1 splits every header, while 100000 exceeds every input and offers it in one
    // piece.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, size_t{100000}})
        EXPECT_EQ(read_messages(GetParam().bytes, chunk), GetParam().messages) << chunk;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ControlReader, ::testing::ValuesIn(reader_cases));

} // namespace
