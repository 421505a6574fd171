// Flood: frame k is vornsim_flood_frame(k, kind), back to back, then the end status.
#include "vornsim_flood.h"
#include "vornsim_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace {

// Compares a read with the generator's own frame k, so it proves order and transport, while the
// FloodFrames tests check the content itself. All 64 bytes are compared, not just the first dlc,
// so stray bytes after a short frame are caught. A failed ASSERT leaves only this helper, and the
// caller goes on with its next frame.
void expect_frame(const read_result &r, uint64_t k, vornsim_flood_kind kind) {
    const vornsim_frame f = vornsim_flood_frame(k, kind);
    ASSERT_EQ(r.status, 0) << "frame " << k;
    EXPECT_EQ(r.id, f.id) << "frame " << k;
    EXPECT_EQ(r.flags, f.flags) << "frame " << k;
    EXPECT_EQ(r.dlc, f.dlc) << "frame " << k;
    EXPECT_EQ(0, memcmp(r.data.data(), f.data, 64)) << "frame " << k;
}

struct flood_case {
    const char *directive;
    vornsim_flood_kind kind;
    int end_status;
};

// The rows also fix the defaults: without a kind the flood is a mix, without an end it finishes
// with vornsimERR_FLOOD_END, and 'end' may follow the count directly. The end status may be
// negative or positive.
TEST(Flood, DeliversItsFramesThenTheEndStatus) {
    const flood_case cases[] = {
        {"channel 0 traffic flood 300\n", vornsim_flood_mix, vornsimERR_FLOOD_END},
        {"channel 0 traffic flood 300 classic\n", vornsim_flood_classic, vornsimERR_FLOOD_END},
        {"channel 0 traffic flood 300 fd end -300\n", vornsim_flood_fd, -300},
        {"channel 0 traffic flood 300 end 0x7fffffff\n", vornsim_flood_mix, 0x7fffffff},
    };
    for (const flood_case &c : cases) {
        SCOPED_TRACE(c.directive);
        ASSERT_EQ(init_with(c.directive), 0);
        const vornHandle h = open_on_bus(0, true);
        // A wait of 0 is enough because frames of a flood without a rate are always due.
        for (uint64_t k = 0; k < 300; k++)
            expect_frame(read_frame(h, 0), k, c.kind);
        EXPECT_EQ(read_frame(h, 1000).status, c.end_status);
        // The end status is not used up by the first read that returns it; later reads keep
        // getting it.
        EXPECT_EQ(read_frame(h, 1000).status, c.end_status);
    }
}

TEST(Flood, StartsAgainOnTheNextBusOn) {
    ASSERT_EQ(init_with("channel 1 traffic flood 2 classic\n"), 0);
    vornHandle h = open_on_bus(1, false);
    // Only one of the two frames is read before closing. If the position survived the close, the
    // next bus on would start with frame 1, and the check for frame 0 below would fail.
    EXPECT_EQ(read_frame(h).status, 0);
    ASSERT_EQ(vornClose(h), 0);
    h = open_on_bus(1, false);
    expect_frame(read_frame(h), 0, vornsim_flood_classic);
    expect_frame(read_frame(h), 1, vornsim_flood_classic);
    EXPECT_EQ(read_frame(h).status, vornsimERR_FLOOD_END);
}

TEST(Flood, ReceiveTimesCountTicksSinceBusOnAndNeverGoBack) {
    ASSERT_EQ(init_with("channel 0 traffic flood 5000 classic\n"), 0);
    // The last argument is the timer scale in microseconds, so one tick is 1 us and 5000000 ticks
    // are 5 s. The upper bound below would catch times taken from an absolute clock instead of
    // counted from bus on.
    const vornHandle h = open_on_bus(0, false, vornBITRATE_500K, 0, 1);
    uint64_t previous = 0;
    for (int k = 0; k < 5000; k++) {
        const read_result r = read_frame(h);
        ASSERT_EQ(r.status, 0);
        ASSERT_GE(r.time, previous);
        previous = r.time;
    }
    EXPECT_LT(previous, 5000000u) << "microsecond ticks: a 5000-frame flood takes no 5 s";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// rate 2000: frame k is due k / 2 ms after bus on, and its receive time says so.
TEST(PacedFlood, DeliversTheSameFramesAtTheirDueTimes) {
    ASSERT_EQ(init_with("channel 0 traffic flood 400 fd rate 2000 end -300\n"), 0);
    // Taken early so that the measured time can only be longer than the time since bus on. The
    // lower bound of 0.199 s then can't fail through a delay in opening the channel.
    const auto start = std::chrono::steady_clock::now(); // before bus on
    const vornHandle h = open_on_bus(0, true, vornFD_BITRATE_1M_80P, vornFD_BITRATE_8M_80P, 100);
    for (uint64_t k = 0; k < 400; k++) {
        const read_result r = read_frame(h, 1000);
        expect_frame(r, k, vornsim_flood_fd);
        // Frames are 500 us apart, which is 5 ticks, so frame 399 carries 1995. The equality is
        // exact because the time is the moment the frame was due, not the moment it was read.
        ASSERT_EQ(r.time, k * 5) << "100 us ticks";
    }
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 0.199) << "frame 399 is due at 199.5 ms";
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(read_frame(h, 1000).status, -300) << "the end status comes at once";
}

// At rate 2 the second frame is due 500 ms after bus on. The reads with waits of 0 and 20 ms end
// long before that, and the 1000 ms wait covers what remains.
TEST(PacedFlood, AWaitShorterThanTheGapFindsNoFrame) {
    ASSERT_EQ(init_with("channel 0 traffic flood 2 classic rate 2\n"), 0);
    const auto start = std::chrono::steady_clock::now(); // before bus on
    const vornHandle h = open_on_bus(0, false);
    expect_frame(read_frame(h, 0), 0, vornsim_flood_classic);
    const auto quiet = std::chrono::steady_clock::now();
    EXPECT_EQ(read_frame(h, 0).status, vornERR_NOMSG);
    EXPECT_EQ(read_frame(h, 20).status, vornERR_NOMSG)
        << "frame 1 is due at 500 ms, long after these reads";
    // Allows 1 ms less than the 20 ms wait as tolerance for the clock.
    EXPECT_GE(seconds_since(quiet), 0.019) << "a read without a frame waits its whole wait";
    const read_result r = read_frame(h, 1000);
    expect_frame(r, 1, vornsim_flood_classic);
    EXPECT_EQ(r.time, 500u);
    EXPECT_GE(seconds_since(start), 0.499);
    EXPECT_EQ(read_frame(h, 0).status, vornsimERR_FLOOD_END);
}

// A reader that falls behind gets the frames that are due back to back, none lost.
TEST(PacedFlood, ALateReaderGetsEveryDueFrameAtOnce) {
    ASSERT_EQ(init_with("channel 0 traffic flood 100 rate 10000\n"), 0);
    const vornHandle h = open_on_bus(0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // all 100 are due by 10 ms
    // The frames are 100 us apart, so frame 99 was due at 9.9 ms. Reading with no wait shows that
    // the backlog is ready, because a reader paced anew from its first read would meet
    // vornERR_NOMSG.
    for (uint64_t k = 0; k < 100; k++)
        expect_frame(read_frame(h, 0), k, vornsim_flood_mix);
    EXPECT_EQ(read_frame(h, 0).status, vornsimERR_FLOOD_END);
}

struct rate_line {
    const char *directive;
    const char *reason; // nullptr: accepted
};

// The rate comes after the optional kind and before the optional end, and only once. After a rate
// the parser accepts nothing but 'end', which is why a second 'rate' gets the message about 'end
// <status>'.
TEST(PacedFlood, TheRateIsAPositiveFrameCountPerSecond) {
    const rate_line lines[] = {
        {"channel 0 traffic flood 5 rate 21000\n", nullptr},
        {"channel 0 traffic flood 5 fd rate 1 end -3\n", nullptr},
        {"channel 0 traffic flood 5 classic rate 10000000\n", nullptr},
        {"channel 0 traffic flood 5 rate\n", "missing value after 'rate'"},
        {"channel 0 traffic flood 5 fd rate 0\n", "number 0 out of range 1..10000000"},
        {"channel 0 traffic flood 5 fd rate 10000001\n",
         "number 10000001 out of range 1..10000000"},
        {"channel 0 traffic flood 5 fd rate x\n", "bad number 'x'"},
        {"channel 0 traffic flood 5 fd end -3 rate 5\n",
         "expected 'end <status>' after the flood kind"},
        {"channel 0 traffic flood 5 rate 5 rate 5\n",
         "expected 'end <status>' after the flood kind"},
    };
    for (const rate_line &line : lines) {
        SCOPED_TRACE(line.directive);
        const std::string expected =
            line.reason ? "vornsim: " + test_path("scenario.cfg") + ":1: " + line.reason + "\n"
                        : "";
        EXPECT_EQ(init_with_stderr(line.directive), expected);
    }
}

TEST(FloodFrames, ClassicAndFdKindsCarryTheFrameNumber) {
    // The large value exercises the truncations: its id is the low 11 bits, 0x5ef, and as an FD
    // frame its last byte is 0xef + 63 cut to 8 bits, 0x2e. It is odd, so it gets 0x10000, while
    // frame 0 gets 0x30000.
    for (uint64_t k : {uint64_t(0), uint64_t(1), uint64_t(0x1234567890abcdef)}) {
        const vornsim_frame classic = vornsim_flood_frame(k, vornsim_flood_classic);
        EXPECT_EQ(classic.flags, 0u);
        EXPECT_EQ(classic.dlc, 8u);
        EXPECT_EQ(classic.id, int64_t(k & 0x7ff));
        uint64_t carried = 0;
        // The number is stored in the host's byte order, so a plain copy gets it back.
        memcpy(&carried, classic.data, 8);
        EXPECT_EQ(carried, k);
        const vornsim_frame fd = vornsim_flood_frame(k, vornsim_flood_fd);
        EXPECT_EQ(fd.dlc, 64u);
        EXPECT_EQ(fd.flags, k % 2 ? 0x10000u : 0x30000u);
        EXPECT_EQ(0, memcmp(fd.data, classic.data, 8));
        EXPECT_EQ(fd.data[63], uint8_t(k + 63));
    }
}

TEST(FloodFrames, MixCoversEveryShapeAndEveryCanFdLength) {
    std::set<uint32_t> flags, classic_lengths, fd_lengths;
    // The 128 frames are 8 flag combinations times 16 CAN FD lengths. The sets below are compared
    // for equality, so an unexpected combination or length fails just like a missing one.
    for (uint64_t k = 0; k < 8 * 16; k++) {
        const vornsim_frame f = vornsim_flood_frame(k, vornsim_flood_mix);
        flags.insert(f.flags);
        (f.flags & 0x10000 ? fd_lengths : classic_lengths).insert(f.dlc);
        if (f.flags & 0x1) { // remote requests carry no data
            EXPECT_EQ(std::count(f.data, f.data + 64, 0), 64) << k;
        }
        // Flag 0x4 marks an extended identifier of 29 bits; without it the limit is the 11 bits of
        // a standard one.
        const int64_t id_limit = (f.flags & 0x4) ? 0x1fffffff : 0x7ff;
        EXPECT_LE(f.id, id_limit) << k;
        for (uint32_t i = f.dlc; i < 64; i++)
            ASSERT_EQ(f.data[i], 0) << "frame " << k << " byte " << i;
    }
    EXPECT_EQ(flags, (std::set<uint32_t>{0x0, 0x4, 0x1, 0x5, 0x20, 0x10000, 0x30000, 0x30004}));
    EXPECT_EQ(classic_lengths, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(fd_lengths,
              (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64}));
}

} // namespace
