// The receive queue: its bound, the overrun flag and count, and what is never lost.
//
// A reader that falls behind by more than the queue holds loses the frames that found it full,
// the next frame that gets in says so, and every such moment is counted; within the bound, and
// for traffic made on demand, nothing is lost.
#include "vornsim_flood.h"
#include "vornsim_test_support.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t sw_overrun = 0x400; // vornMSGERR_SW_OVERRUN

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t status_of(vornHandle h) {
    uint64_t status = 0;
    EXPECT_EQ(vornReadStatus(h, &status), 0);
    return status;
}

uint32_t overruns_of(vornHandle h) {
    uint32_t overruns = 0xdeadbeef;
    EXPECT_EQ(vornReadErrorCounters(h, nullptr, nullptr, &overruns), 0);
    return overruns;
}

// 400 classic frames 1 ms apart, identifier and first byte the line's number.
std::string replay_log() {
    std::string log;
    char line[80];
    for (int i = 0; i < 400; i++) {
        snprintf(line, sizeof line, "(1700000000.%06d) can0 %03X#%02X\n", i * 1000, i, i & 0xff);
        log += line;
    }
    return log;
}

// The frames a reader that keeps up reads first.
std::vector<read_result> first_frames(const std::string &config, int channel, size_t count) {
    EXPECT_EQ(init_with(config), 0);
    const vornHandle h = open_on_bus(channel, false);
    std::vector<read_result> frames;
    while (frames.size() < count) {
        frames.push_back(read_frame(h, 1000));
        EXPECT_EQ(frames.back().status, 0);
    }
    return frames;
}

void expect_same_frame(const read_result &got, const read_result &expected) {
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.id, expected.id);
    EXPECT_EQ(got.flags, expected.flags);
    EXPECT_EQ(got.time, expected.time);
    EXPECT_EQ(got.bytes(), expected.bytes());
}

struct late_case {
    const char *what;
    std::string traffic; // channel 1's traffic line
};

const late_case late_cases[] = {
    {"generated traffic", "channel 1 traffic generated\n"},
    {"a paced flood", "channel 1 traffic flood 1000000 classic rate 1000\n"},
    {"a paced replay", "channel 1 traffic replay \"replay.log\"\n"},
    {"clock frames", "channel 1 traffic clock 1\n"},
};

// A queue of 16 and a reader that comes 100 ms late: it reads the 16 oldest frames as a
// reader that kept up would have (clock frames, which carry the time of day, one tick
// apart), then a frame of the moment it came, with the overrun flag.
TEST(ReceiveQueue, ALateReaderGetsTheOldestFramesThenOneThatSaysTheRestWereLost) {
    for (const late_case &c : late_cases) {
        SCOPED_TRACE(c.what);
        write_file(test_path("replay.log"), replay_log());
        const bool clock = c.traffic.find("clock") != std::string::npos;
        const auto reference = first_frames(c.traffic, 1, 16);
        ASSERT_EQ(init_with(c.traffic + "channel 1 receive_queue 16\n"), 0);
        const vornHandle h = open_on_bus(1, false);
        sleep_ms(100);
        EXPECT_EQ(status_of(h), 0x8u | 0x20 | 0x400) << "receive pending, software overrun";
        EXPECT_EQ(overruns_of(h), 1u);
        uint64_t first_time = 0;
        for (size_t i = 0; i < 16; i++) {
            const read_result r = read_frame(h, 1000);
            first_time = i == 0 ? r.time : first_time;
            if (clock)
                EXPECT_EQ(r.time, first_time + i) << "1 ms apart, none missing";
            else
                expect_same_frame(r, reference[i]);
            EXPECT_EQ(r.flags & sw_overrun, 0u);
        }
        EXPECT_EQ(status_of(h) & 0x400, 0x400u) << "the frame that tells is still to come";
        const read_result told = read_frame(h, 1000);
        ASSERT_EQ(told.status, 0);
        EXPECT_EQ(told.flags & sw_overrun, sw_overrun);
        EXPECT_GE(told.time, 100u) << "the first frame that got in after the loss";
        // Told once; only a test stalled again for 16 frames' time meanwhile sees a second.
        const uint32_t overruns = overruns_of(h);
        const bool pending = (status_of(h) & 0x400) != 0;
        if (!pending) {
            EXPECT_EQ(overruns, 1u);
        }
        EXPECT_GE(overruns, 1u);
        EXPECT_LE(overruns, 2u);
    }
}

// Losses at two moments are two overruns; a reader that keeps up in between loses nothing.
// Read to the flood's end, every loss has been told, each by one frame.
TEST(ReceiveQueue, EachMomentOfLossIsCountedOnce) {
    ASSERT_EQ(init_with("channel 0 traffic flood 300 classic rate 1000 end -2\n"
                        "channel 0 receive_queue 8\n"),
              0);
    const vornHandle h = open_on_bus(0, false);
    uint64_t previous_k = 0;
    int told = 0, read = 0;
    auto take = [&](const read_result &r) {
        uint64_t k;
        memcpy(&k, r.data.data(), 8);
        if (read++ > 0) {
            EXPECT_EQ(k > previous_k + 1, (r.flags & sw_overrun) != 0) << "frame " << k;
        }
        told += (r.flags & sw_overrun) != 0;
        previous_k = k;
    };
    sleep_ms(50);
    for (int i = 0; i < 20; i++)
        take(read_frame(h, 1000));
    sleep_ms(50);
    for (read_result r = read_frame(h, 1000); r.status == 0; r = read_frame(h, 1000))
        take(r);
    EXPECT_GE(told, 2);
    EXPECT_EQ(overruns_of(h), uint32_t(told)) << "one per frame that tells of a loss";
}

// Traffic that a read makes on demand waits for the reader: a queue of 1 loses nothing.
TEST(ReceiveQueue, TrafficMadeOnDemandIsNeverLost) {
    write_file(test_path("replay.log"), replay_log());
    const std::string traffics[] = {
        "channel 1 traffic flood 400 classic\n",
        "channel 1 traffic replay \"replay.log\" fast\n",
    };
    for (const std::string &traffic : traffics) {
        SCOPED_TRACE(traffic);
        ASSERT_EQ(init_with(traffic + "channel 1 receive_queue 1\n"), 0);
        const vornHandle h = open_on_bus(1, false);
        sleep_ms(20);
        for (int k = 0; k < 400; k++) {
            const read_result r = read_frame(h, 0);
            ASSERT_EQ(r.status, 0) << k;
            ASSERT_EQ(r.id, k) << "in order, none lost";
            ASSERT_EQ(r.flags, 0u) << k;
        }
        EXPECT_EQ(overruns_of(h), 0u);
        EXPECT_EQ(status_of(h), 0x8u);
    }
}

// The default queue holds 4096 frames, several seconds of the default world: a reader 1.2 s
// late gets every frame it would have got on time.
TEST(ReceiveQueue, WithinItsBoundALateReaderLosesNothing) {
    const std::string config = "channel 1 traffic generated\n";
    ASSERT_EQ(init_with(config), 0);
    vornHandle h = open_on_bus(1, false);
    std::vector<read_result> on_time;
    for (read_result r = read_frame(h, 1000); r.status == 0 && r.time < 1200;
         r = read_frame(h, 1000))
        on_time.push_back(r);
    ASSERT_EQ(init_with(config), 0);
    h = open_on_bus(1, false);
    sleep_ms(1200);
    for (const read_result &expected : on_time)
        expect_same_frame(read_frame(h, 0), expected);
    EXPECT_GT(on_time.size(), 1000u);
    EXPECT_EQ(overruns_of(h), 0u);
}

TEST(ReceiveQueue, AFlushDropsWhatHasArrived) {
    ASSERT_EQ(init_with("channel 0 traffic flood 1000000 classic rate 1000\n"), 0);
    const vornHandle h = open_on_bus(0, false);
    sleep_ms(30);
    ASSERT_EQ(vornFlushReceiveQueue(h), 0);
    EXPECT_EQ(status_of(h) & 0x20, 0u) << "nothing waits";
    const read_result r = read_frame(h, 1000);
    ASSERT_EQ(r.status, 0);
    EXPECT_GE(r.time, 30u);
    EXPECT_EQ(r.flags, 0u) << "dropped on purpose, not lost";
    EXPECT_EQ(overruns_of(h), 0u);
}

} // namespace
