// SocketCAN payloads in-process: a frame's classic or CAN FD layout byte for byte, its ID word.
#include "socketcan_payload.h"
#include "support/can_frames.h"
#include "support/host_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The tests build a message with frame(), run build_socketcan_payload on it and compare the bytes
// with a layout written out by hand. Messages without the flag 0x10000 must give the classic 16
// bytes, those with it the CAN FD 72, and each layout has its own case type, list and
// parameterised test. The last two tests check socketcan_id_word, whose word opens the payload in
// big-endian order.
struct payload_case {
    const char *what;
    can_message message;
    std::string payload; // hex
};

const std::string eight = "\x11\x22\x33\x44\x55\x66\x77\x88";
const std::string sixty_four(64, '\x5a');

void PrintTo(const payload_case &c, std::ostream *os) {
    *os << c.what;
}

// Bytes 0 to 3 are the ID word, 4 the length, 7 the length code when it is 9 to 15, and data
// starts at 8. In the last case each flag but 0x10000 is set: the three top bits join 0x1fffffff
// to make ff ff ff ff, and the error flag outweighs the remote one, so the length is 8 and the
// data byte is kept.
const payload_case payload_cases[] = {
    {"extended data frame", frame(0x123, 0x4, 2, "\xaa\xbb"),
     "80 00 01 23 02 00 00 00 aa bb 00 00 00 00 00 00"},
    {"remote request", frame(0x7ff, 0x1, 0, ""), "40 00 07 ff 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"a remote request carries no data, whatever the buffer holds", frame(0x7a0, 0x1, 8, eight),
     "40 00 07 a0 08 00 00 00 00 00 00 00 00 00 00 00"},
    {"an extended remote request of length 3", frame(0x1234, 0x5, 3, eight, 0xee),
     "c0 00 12 34 03 00 00 00 00 00 00 00 00 00 00 00"},
    {"error frame", frame(0x4, 0x20, 8, eight), "20 00 00 04 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"an error frame without data still has length 8", frame(0x0, 0x20, 0, "", 0xee),
     "20 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00"},
    {"an error frame's short data is padded to 8", frame(0x0, 0x20, 3, "\x01\x02\x03", 0xee),
     "20 00 00 00 08 00 00 00 01 02 03 00 00 00 00 00"},
    {"an error frame's length code is no len8_dlc", frame(0x0, 0x20, 12, eight),
     "20 00 00 00 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"bits beyond the frame's data are not copied", frame(0x10, 0, 3, "\x01\x02\x03", 0xee),
     "00 00 00 10 03 00 00 00 01 02 03 00 00 00 00 00"},
    {"a length code of 14 travels in byte 7", frame(0x123, 0, 14, eight),
     "00 00 01 23 08 00 00 0e 11 22 33 44 55 66 77 88"},
    {"a length code of 9", frame(0x123, 0, 9, eight),
     "00 00 01 23 08 00 00 09 11 22 33 44 55 66 77 88"},
    {"a classic length beyond 15 is 8", frame(0x123, 0, 200, eight, 0xee),
     "00 00 01 23 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"a classic length of 264 is not 8 by its low byte", frame(0x1, 0, 264, eight),
     "00 00 00 01 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"no other flag bit reaches the packet", frame(0x1fffffff, 0xfffeffff, 1, "\x42"),
     "ff ff ff ff 08 00 00 00 42 00 00 00 00 00 00 00"},
};

class Payload : public ::testing::TestWithParam<payload_case> {};

TEST_P(Payload, ClassicLayout) {
    const payload_case &c = GetParam();
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    // The filling differs from 0, so padding that was never written shows up, and so does a write
    // behind the 16th byte.
    memset(payload, 0xcc, sizeof payload);
    ASSERT_EQ(build_socketcan_payload(&c.message, payload), 16u);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(payload), 16)), c.payload);
    EXPECT_EQ(payload[16], 0xcc) << "wrote beyond a classic payload";
}

INSTANTIATE_TEST_SUITE_P(Frames, Payload, ::testing::ValuesIn(payload_cases));

struct fd_case {
    const char *what;
    can_message message;
    uint8_t length;
    // 0x04 is there in each CAN FD case; the message flag 0x20000 adds 0x01 and 0x40000 adds 0x02,
    // so 0x70000 gives 0x07.
    uint8_t fd_flags;
    size_t data_bytes; // how many data bytes come from the frame
};

void PrintTo(const fd_case &c, std::ostream *os) {
    *os << c.what;
}

// The last case sets the remote and error flags as well, and its 8 data bytes are still copied: in
// a CAN FD frame those two do not change the layout.
const fd_case fd_cases[] = {
    {"64 bytes with bit-rate switch", frame(0x1, 0x30000, 64, sixty_four), 64, 0x05, 64},
    {"64 bytes without", frame(0x1, 0x10000, 64, sixty_four), 64, 0x04, 64},
    {"12 bytes", frame(0x1, 0x10000, 12, sixty_four, 0xee), 12, 0x04, 12},
    {"no data", frame(0x1, 0x30000, 0, "", 0xee), 0, 0x05, 0},
    {"a length beyond 64 is 64", frame(0x1, 0x10000, 65, sixty_four), 64, 0x04, 64},
    {"a length of 255 is 64", frame(0x1, 0x10000, 255, sixty_four), 64, 0x04, 64},
    {"error state indicator", frame(0x1, 0x50000, 8, sixty_four), 8, 0x06, 8},
    {"error state indicator with bit-rate switch", frame(0x1, 0x70000, 8, sixty_four), 8, 0x07, 8},
    {"other bits stay out", frame(0x1, 0xffffffff & ~0x60000u, 8, sixty_four), 8, 0x04, 8},
};

class FdPayload : public ::testing::TestWithParam<fd_case> {};

TEST_P(FdPayload, Layout) {
    const fd_case &c = GetParam();
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    // The size is 8 + 64 whatever the frame's length, even for a frame without data.
    ASSERT_EQ(build_socketcan_payload(&c.message, payload), 72u);
    EXPECT_EQ(payload[4], c.length);
    EXPECT_EQ(payload[5], c.fd_flags);
    EXPECT_EQ(payload[6], 0);
    EXPECT_EQ(payload[7], 0);
    std::string data(reinterpret_cast<char *>(payload) + 8, 64);
    // The unused rest must be zero: for 12 bytes, 12 times 0x5a and then 52 zeros, with none of
    // the 0xee given to the frame.
    EXPECT_EQ(data, sixty_four.substr(0, c.data_bytes) + std::string(64 - c.data_bytes, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Frames, FdPayload, ::testing::ValuesIn(fd_cases));

// The extended flag gives 0x80000000 and the remote flag 0x40000000; with 0x12345678 that makes
// 0xd2345678. The function returns the word in host order, and only the payload has it big-endian.
TEST(IdWord, IsBigEndianWithTheFlagBits) {
    can_message m = frame(0x12345678, 0x4 | 0x1, 0, "");
    uint8_t payload[CANFD_PAYLOAD_SIZE];
    build_socketcan_payload(&m, payload);
    EXPECT_EQ(socketcan_id_word(&m), 0xd2345678u);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(payload), 4)), "d2 34 56 78");
}

// The identifier is cut to its low 29 bits before the flags are added. Otherwise the 0xe in
// 0xe0000123 would claim a remote request and an error frame; only the 0x8 remains, and it comes
// from the flag 0x4.
TEST(IdWord, IdentifierBitsNeverPoseAsFlags) {
    can_message data = frame(0xffffffff, 0, 2, "");
    EXPECT_EQ(socketcan_id_word(&data), 0x1fffffffu);
    can_message extended = frame(0xe0000123, 0x4, 2, "");
    EXPECT_EQ(socketcan_id_word(&extended), 0x80000123u);
}

} // namespace
