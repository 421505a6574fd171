// The bus statistics in-process: each frame's length in bits, worked out by hand below,
// and the figures of a second of bus time.
#include "bus/vorn.h"
#include "bus_statistics.h"
#include "socketcan_payload.h"
#include "support/can_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string replay_data("\x00\x11\x22\x33\x44\x55\x66\x77", 8);

struct bits_case {
    const char *what;
    can_message message;
    uint32_t nominal;
    uint32_t data;
};

void PrintTo(const bits_case &c, std::ostream *os) {
    *os << c.what;
}

// Every classic frame ends with CRC delimiter, ACK slot, ACK delimiter, 7 bits end of frame
// and 3 bits interframe space: 13 bits. A stuff bit follows every 5 equal bits from the
// start of frame to the end of the CRC and starts the next run itself.
const bits_case bits_cases[] = {
    // SOF, 11 identifier bits, RTR, IDE, r0 and 4 length bits: 19 dominant bits; the CRC of
    // all-zero bits is 0: 15 more. 34 zeros take a stuff bit after every fifth: 6.
    // 34 + 6 + 13 = 53.
    {"classic, identifier 0, no data", frame(0, 0, 0), 53, 0},
    // The frame of the paced replay: 19 + 64 + 15 = 98 bits, CRC-15 0x0BD4:
    // 0 00100100011 0 0 0 1000 00000000 00010001 ... 01110111 000101111010100
    // The three zeros of the length code, the byte 00 and the three leading zeros of 11
    // make 14 zeros in a row: a stuff bit after the 5th and after the 10th
    // (...1 00000 [1] 00000 [1] 0000 1...). No other run, CRC included, reaches 5.
    // 98 + 2 + 13 = 113.
    {"classic 0x123, 8 bytes 00 11 .. 77", frame(0x123, 0, 8, replay_data), 113, 0},
    // SOF, 11 zeros, SRR and IDE recessive, 18 zeros, RTR, r1, r0, 4 length bits: 39 bits,
    // CRC-15 0x4610 = 100011000010000: 54 bits; stuff bits: 2 in the first 12 zeros, 5 in
    // the 25 zeros after SRR/IDE, none in the CRC: 7. 54 + 7 + 13 = 74.
    {"extended, identifier 0, no data", frame(0, vornMSG_EXT, 0), 74, 0},
    // 0 11111111111 1 0 0 1000 and CRC 0x20ED = 010000011101101: 34 bits; stuff bits after
    // the first 5 ones, the next 5 ones, and in "00000" of the CRC: 3. 34 + 3 + 13 = 50.
    {"remote request 0x7FF, length code 8", frame(0x7ff, vornMSG_RTR, 8), 50, 0},
    // A length code of 9 to 15 carries 8 bytes: the same as length 8 but for the code.
    {"classic, length code 15 carries 8 bytes", frame(0x123, 0, 15, replay_data), 113, 0},
    // 6 bits error flag, 8 bits error delimiter, 3 bits interframe space.
    {"error frame", frame(0, vornMSG_ERROR_FRAME, 8), 17, 0},
    // CAN FD: SOF, 11 zeros, RRS, IDE (14 zeros: 2 stuff bits), FDF 1, res 0, BRS 1: 17
    // bits. Then ESI 0, length code 1000 and 64 zeros: 69 bits, of which the last 67 zeros
    // take 13 stuff bits. Stuff count, CRC-17 and 6 fixed stuff bits: 27 bits.
    // Nominal: 17 + 2 + 13 = 32. Data phase: 69 + 13 + 27 = 109.
    {"CAN FD 8 zero bytes, bit-rate switch", frame(0, vornFDMSG_FDF | vornFDMSG_BRS, 8, ""), 32,
     109},
    // The same without the switch: all at the nominal rate, 32 + 109 = 141.
    {"CAN FD 8 zero bytes", frame(0, vornFDMSG_FDF, 8, ""), 141, 0},
    // No data: SOF, 11 zeros, RRS, IDE (14 zeros: 2 stuff bits), FDF 1, then res, BRS, ESI
    // and length code 0000: 7 zeros, a stuff bit after 5 (the 2 after it leave none due).
    // 22 + 3 + 27 + 13 = 65. From an error passive sender ESI is 1 and splits those zeros
    // into 2 and 4: 22 + 2 + 27 + 13 = 64.
    {"CAN FD, no data", frame(0, vornFDMSG_FDF, 0, ""), 65, 0},
    {"CAN FD, no data, error passive sender", frame(0, vornFDMSG_FDF | vornFDMSG_ESI, 0, ""), 64,
     0},
    // 64 bytes: ESI 0, 1111, then 512 zeros (102 stuff bits); stuff count, CRC-21 and 7
    // fixed stuff bits: 32. 517 + 102 + 32 = 651.
    {"CAN FD 64 zero bytes, bit-rate switch", frame(0, vornFDMSG_FDF | vornFDMSG_BRS, 64, ""), 32,
     651},
    // 0 11111111111 0 0 1 0 0 0 0001 11100001: 30 bits with stuff bits after the first 5
    // ones, the next 5, and the 5 zeros of "res BRS ESI 00": 3. 30 + 3 + 27 + 13 = 73.
    {"CAN FD 0x7FF, 1 byte E1", frame(0x7ff, vornFDMSG_FDF, 1, "\xe1"), 73, 0},
    // Data E0 ends with 5 zeros: the stuff bit due after them gives way to the fixed stuff
    // bit that opens the stuff count. 73 as well.
    {"CAN FD 0x7FF, 1 byte E0", frame(0x7ff, vornFDMSG_FDF, 1, "\xe0"), 73, 0},
    // A CAN FD length that is not a valid one travels as the next valid one: 9 as 12.
    // 17 + 5 + 96 bits; the 14 zeros up to IDE take 2 stuff bits, "res BRS ESI" and the
    // "00" of length code 1001 none, the 96 zeros 19: 118 + 21 + 27 + 13 = 179.
    {"CAN FD length 9 counts as 12", frame(0, vornFDMSG_FDF, 9, ""), 179, 0},
};

class FrameBits : public ::testing::TestWithParam<bits_case> {};

TEST_P(FrameBits, AsTheFrameTravelsOnTheBus) {
    const bits_case &c = GetParam();
    const frame_bits bits = count_frame_bits(&c.message);
    EXPECT_EQ(bits.nominal, c.nominal);
    EXPECT_EQ(bits.data, c.data);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameBits, ::testing::ValuesIn(bits_cases));

// --- The same lengths, worked out bit by bit, for many frames ---

// The frame's bits one by one, as the lines above lay them out, counted the plain way: a
// bit list, a bitwise CRC-15, a stuff bit after each 5 equal bits. The program works a byte
// (and with long data two halves) at a time; both must agree on every frame.
struct bit_list {
    std::vector<int> bits;
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; i--)
            bits.push_back((value >> i) & 1);
    }
};

int plain_stuff_count(const std::vector<int> &bits, size_t from, size_t to, int *value, int *run,
                      bool *stuffed_last) {
    int stuffed = 0;
    for (size_t i = from; i < to; i++) {
        *stuffed_last = false;
        if (bits[i] == *value) {
            ++*run;
        } else {
            *value = bits[i];
            *run = 1;
        }
        if (*run == 5) {
            stuffed++;
            *value = 1 - *value;
            *run = 1;
            *stuffed_last = true;
        }
    }
    return stuffed;
}

frame_bits plain_frame_bits(const can_message &m) {
    const bool extended = m.flags & vornMSG_EXT, fd = m.flags & vornFDMSG_FDF;
    const bool brs = fd && (m.flags & vornFDMSG_BRS), remote = !fd && (m.flags & vornMSG_RTR);
    static const int fd_lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    int code = 0, length = 0;
    if (fd) {
        while (code < 15 && fd_lengths[code] < int(m.dlc))
            code++;
        length = fd_lengths[code];
    } else {
        code = std::min<int>(m.dlc, 15);
        length = remote ? 0 : std::min(code, 8);
    }
    bit_list b;
    b.put(0, 1);
    b.put((m.id >> (extended ? 18 : 0)) & 0x7ff, 11);
    if (extended) {
        b.put(3, 2);
        b.put(m.id & 0x3ffff, 18);
    }
    size_t switch_end = 0;
    if (fd) {
        b.put(extended ? 0b010 : 0b0010, extended ? 3 : 4); // RRS, (IDE,) FDF, res
        b.put(brs, 1);
        switch_end = b.bits.size();
        b.put((m.flags & vornFDMSG_ESI) != 0, 1);
    } else {
        b.put(remote, 1);
        b.put(0, 2); // IDE and r0, or r1 and r0
    }
    b.put(code, 4);
    for (int i = 0; i < length; i++)
        b.put(m.data[i], 8);
    int value = 1, run = 1;
    bool stuffed_last = false;
    if (!fd) {
        uint32_t crc = 0;
        for (int bit : b.bits) {
            const bool flip = bit != int((crc >> 14) & 1);
            crc = (crc << 1) & 0x7fff;
            if (flip)
                crc ^= 0x4599;
        }
        b.put(crc, 15);
        const int stuffed =
            plain_stuff_count(b.bits, 0, b.bits.size(), &value, &run, &stuffed_last);
        return {uint32_t(b.bits.size() + stuffed + 13), 0};
    }
    const int head = plain_stuff_count(b.bits, 0, switch_end, &value, &run, &stuffed_last);
    int tail = plain_stuff_count(b.bits, switch_end, b.bits.size(), &value, &run, &stuffed_last);
    tail -= stuffed_last; // the first fixed stuff bit stands there
    const int crc_field = 4 + (length <= 16 ? 17 + 6 : 21 + 7);
    const uint32_t nominal = uint32_t(switch_end + head + 13);
    const uint32_t data = uint32_t(b.bits.size() - switch_end + tail + crc_field);
    return brs ? frame_bits{nominal, data} : frame_bits{nominal + data, 0};
}

TEST(FrameBitsByBit, AgreeOnManyFrames) {
    uint64_t seed = 12345;
    const auto next = [&seed]() {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return uint32_t(seed >> 33);
    };
    const uint32_t kinds[] = {0,
                              vornMSG_EXT,
                              vornMSG_RTR,
                              vornMSG_EXT | vornMSG_RTR,
                              vornFDMSG_FDF,
                              vornFDMSG_FDF | vornFDMSG_BRS,
                              vornFDMSG_FDF | vornFDMSG_BRS | vornMSG_EXT,
                              vornFDMSG_FDF | vornFDMSG_ESI,
                              vornFDMSG_FDF | vornFDMSG_BRS | vornFDMSG_ESI | vornMSG_EXT};
    for (int i = 0; i < 200000; i++) {
        can_message m = frame(next(), kinds[next() % std::size(kinds)], next() % 70);
        // Random bytes, runs of equal bytes, or mostly zeros: long runs and none.
        const uint32_t style = next() % 3;
        for (uint8_t &byte : m.data)
            byte = style == 0   ? uint8_t(next())
                   : style == 1 ? uint8_t(next() % 4 ? 0 : 0xff)
                                : uint8_t(next() % 8 ? 0 : next());
        const frame_bits fast = count_frame_bits(&m), plain = plain_frame_bits(m);
        ASSERT_EQ(fast.nominal, plain.nominal) << i << " flags " << m.flags << " dlc " << m.dlc;
        ASSERT_EQ(fast.data, plain.data) << i << " flags " << m.flags << " dlc " << m.dlc;
    }
}

// CRC-15 of the bits 0 00100100011 0 0 0 1000 and the 8 bytes, as worked out above, behind
// five zeros: 00000000 10010001 10001000, then the data.
TEST(Crc15, OfTheReplayFrame) {
    const uint8_t bits[] = {0x00, 0x91, 0x88, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Five leading zeros put the data on a byte boundary; they do not change the CRC.
    EXPECT_EQ(can_crc15(bits, 88), 0x0BD4);
}

// --- Seconds of bus time ---

const uint64_t MS = 1000000; // nanoseconds
const bus_bit_rates classic_500k = {500000, 500000};

class Seconds : public ::testing::Test {
  protected:
    bus_statistics stats;
    void SetUp() override {
        start_bus_statistics(&stats, &classic_500k, MS); // receive times in milliseconds
    }
    // A frame received at `ms`.
    void receive(can_message m, uint64_t ms) {
        m.time = ms;
        count_bus_frame(&stats, &m);
    }
    std::string figures() {
        char text[BUS_FIGURES_SIZE];
        format_bus_figures(&stats, text);
        return text;
    }
};

TEST_F(Seconds, AThousandReplayFramesASecondLoadAt500kbit) {
    for (uint64_t ms = 0; ms < 1000; ms++)
        receive(frame(0x123, 0, 8, replay_data), ms);
    EXPECT_EQ(stats.seconds_closed, 0u); // the second is not over yet
    receive(frame(0x123, 0, 8, replay_data), 1000);
    // 1000 × 113 bits at 500 kbit/s: 226 ms of the second.
    EXPECT_EQ(figures(), "Load 22.6 % | 1000 frames/s | error frames 0/s, 0 in all");
}

TEST_F(Seconds, AQuietBusClosesItsSecondsByTheHostClock) {
    receive(frame(0, vornMSG_ERROR_FRAME, 8), 0);
    receive(frame(0, 0, 0), 500);
    close_bus_seconds(&stats, 10500 * MS); // the latest frame's time: host 10 s = receive 0
    close_bus_seconds(&stats, 11000 * MS); // the second is just over: not yet closed
    EXPECT_EQ(stats.seconds_closed, 0u);
    close_bus_seconds(&stats, 11100 * MS);
    // 17 + 53 bits at 500 kbit/s: 0.14 ms, 0.014 % of the second.
    EXPECT_EQ(figures(), "Load 0.0 % | 2 frames/s | error frames 1/s, 1 in all");
    close_bus_seconds(&stats, 12100 * MS);
    EXPECT_EQ(figures(), "Load 0.0 % | 0 frames/s | error frames 0/s, 1 in all");
    reset_bus_statistics(&stats);
    EXPECT_EQ(figures(), "Load 0.0 % | 0 frames/s | error frames 0/s, 0 in all");
}

TEST_F(Seconds, AFrameAfterAGapLeavesAnEmptySecond) {
    receive(frame(0, 0, 0), 0);
    receive(frame(0, 0, 0), 2500); // second 1 held nothing
    EXPECT_EQ(figures(), "Load 0.0 % | 0 frames/s | error frames 0/s, 0 in all");
}

TEST(BusLoad, CountsTheDataPhaseAtItsRateAndNeedsKnownRates) {
    const bus_second second = {32000, 109000, 1000, 0}; // 1000 CAN FD frames as above
    const bus_bit_rates fd = {1000000, 8000000};
    // 32 ms at 1 Mbit/s and 13.625 ms at 8 Mbit/s: 4.6 %.
    EXPECT_EQ(bus_load_per_mille(&second, &fd), 46);
    const bus_bit_rates unknown = {0, 0};
    EXPECT_EQ(bus_load_per_mille(&second, &unknown), -1);
}

} // namespace
