// Generated traffic: what a newcomer sees on the default world.
//
// Counts are taken by receive time (frames due in a window), so they do not depend on how fast the
// test runs.
#include "vornsim_test_support.h"

#include <chrono>
#include <map>
#include <set>

namespace {

using clock_type = std::chrono::steady_clock;

// Every frame received until the receive time (ms) reaches window_ms.
std::vector<read_result> frames_in_window(vornHandle h, uint64_t window_ms) {
    std::vector<read_result> frames;
    for (;;) {
        const read_result r = read_frame(h, 1000);
        EXPECT_EQ(r.status, 0);
        // A failed read ends the loop too, so a broken channel cannot keep it running. The first
        // frame at or past the window has been taken from the queue by then and is dropped, not
        // returned.
        if (r.status != 0 || r.time >= window_ms)
            return frames;
        frames.push_back(r);
    }
}

// Bits on the wire, without stuffing; for CAN FD the whole frame at the nominal rate
// or, with bit-rate switch, the data phase at the data rate.
double frame_seconds(const read_result &r, double bps, double data_bps) {
    // A remote frame reports a length but carries no data, so its length must not add to the load.
    const double bytes = (r.flags & 0x1) ? 0 : r.dlc;
    const double id_bits = (r.flags & 0x4) ? 20 : 0;
    // Tested before the other flags, because an error frame has a fixed length here, whatever its
    // id and data.
    if (r.flags & 0x20)
        return 20 / bps;
    // A standard frame with 8 bytes comes to 47 + 64 = 111 bits, which is 222 microseconds at 500
    // kbit/s.
    if (!(r.flags & 0x10000))
        return (47 + id_bits + 8 * bytes) / bps;
    // With 64 bytes at 1 and 8 Mbit/s this gives 40 + 540 / 8 = 107.5 microseconds. A frame with
    // bit-rate switch needs a data_bps above 0, so the default of bus_load fits only channels
    // without such frames.
    return (40 + id_bits) / bps + (8 * bytes + 28) / ((r.flags & 0x20000) ? data_bps : bps);
}

double bus_load(const std::vector<read_result> &frames, double window_s, double bps,
                double data_bps = 0) {
    double busy = 0;
    for (const read_result &r : frames)
        busy += frame_seconds(r, bps, data_bps);
    return busy / window_s;
}

TEST(GeneratedTraffic, LoadFollowsTheBitRate) {
    ASSERT_EQ(init_with("channels 2\n"), 0);
    const vornHandle slow = open_on_bus(1, false, vornBITRATE_125K);
    const auto slow_frames = frames_in_window(slow, 300);
    // The same channel is opened again next, which is refused while it is still open. The receive
    // times start over with the new bus on, so the same window of 300 ms applies to both.
    ASSERT_EQ(vornClose(slow), 0);
    const vornHandle fast = open_on_bus(1, false, vornBITRATE_1M);
    const auto fast_frames = frames_in_window(fast, 300);

    // At equal load, eight times the bit rate gives about eight times the frames; asking for more
    // than five times leaves room for a different mix of frames.
    EXPECT_GT(fast_frames.size(), 5 * slow_frames.size());
    EXPECT_GT(slow_frames.size(), 40u);
    const double slow_load = bus_load(slow_frames, 0.3, 125000);
    const double fast_load = bus_load(fast_frames, 0.3, 1000000);
    EXPECT_GT(slow_load, 0.15);
    EXPECT_LT(slow_load, 0.45);
    EXPECT_GT(fast_load, 0.15);
    EXPECT_LT(fast_load, 0.45);
}

TEST(GeneratedTraffic, FramesArePacedInRealTime) {
    ASSERT_EQ(init_with(""), 0);
    // Taken before the channel goes on the bus, so the measured time can only be longer than the
    // receive times, never shorter.
    const auto bus_on = clock_type::now();
    const vornHandle h = open_on_bus(1, false);
    const auto frames = frames_in_window(h, 200);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - bus_on);
    // The helper returns only once a frame stamped 200 ms or later has arrived. Had frames been
    // handed out ahead of their time, it would have returned sooner; 199 allows for rounding.
    EXPECT_GE(elapsed.count(), 199) << frames.size() << " frames came too early";
    uint64_t previous = 0;
    for (const read_result &r : frames) {
        // Equal times are allowed, since several frames can fall within one millisecond.
        EXPECT_GE(r.time, previous);
        previous = r.time;
    }
}

TEST(GeneratedTraffic, AShortWaitBeforeTheNextFrameEndsWithNoMessage) {
    ASSERT_EQ(init_with(""), 0);
    const vornHandle h = open_on_bus(1, false, vornBITRATE_10K);
    int timeouts = 0;
    // Reads without waiting until one finds the queue empty. A frame of 111 bits takes 11.1 ms at
    // 10 kbit/s, so reading soon overtakes the traffic; the limit of 1000 keeps a failure from
    // looping forever.
    for (int i = 0; i < 1000 && timeouts == 0; i++)
        timeouts += read_frame(h, 0).status == vornERR_NOMSG;
    EXPECT_EQ(timeouts, 1) << "at 10 kbit/s frames are far apart";
}

TEST(GeneratedTraffic, AClassicChannelLooksLikeAVehicleBus) {
    ASSERT_EQ(init_with(""), 0);
    const vornHandle h = open_on_bus(1, false, vornBITRATE_1M);
    std::map<int64_t, std::vector<read_result>> by_id;
    uint32_t all_flags = 0;
    for (const read_result &r : frames_in_window(h, 1100)) {
        by_id[r.id].push_back(r);
        all_flags |= r.flags;
        EXPECT_EQ(r.flags & 0x10000, 0u) << "no CAN FD on a channel opened classic";
        EXPECT_LE(r.dlc, 8u);
    }
    EXPECT_GE(by_id.size(), 20u);
    EXPECT_EQ(all_flags, 0x1u | 0x4u | 0x20u) << "remote, extended and error frames appear";
    // If the id never came, operator[] adds an empty list, and the size check below stops the test
    // before the first 16 entries are used.
    const auto &engine = by_id[0x0a0];
    ASSERT_GE(engine.size(), 50u);
    std::set<uint8_t> counters;
    for (size_t i = 0; i < 16; i++)
        counters.insert(engine[i].data[6] & 0x0f);
    // The low four bits of byte 6 must take all 16 values within 16 frames in a row. A repeated or
    // skipped count would leave at most 15 different ones.
    EXPECT_EQ(counters.size(), 16u) << "an alive counter";
    EXPECT_NE(engine.front().bytes(), engine.back().bytes()) << "signals move";
}

TEST(GeneratedTraffic, ACanFdChannelAddsFdFramesOfEveryLength) {
    ASSERT_EQ(init_with(""), 0);
    const vornHandle h = open_on_bus(0, true, vornFD_BITRATE_1M_80P, vornFD_BITRATE_8M_80P);
    std::set<uint32_t> fd_lengths;
    bool brs = false, no_brs = false;
    const auto frames = frames_in_window(h, 600);
    for (const read_result &r : frames) {
        // Compares both ways: the flag has to be on each frame with id 0x138 and on no other.
        EXPECT_EQ((r.flags & 0x40000) != 0, r.id == 0x138)
            << std::hex << r.id << ": the error state indicator of its error passive sender";
        if (!(r.flags & 0x10000))
            continue;
        fd_lengths.insert(r.dlc);
        brs = brs || (r.flags & 0x20000);
        no_brs = no_brs || !(r.flags & 0x20000);
    }
    // CAN FD has no lengths between these above 8 bytes. The dlc field holds the number of bytes,
    // so the longest frame shows 64 and not the code 15.
    EXPECT_EQ(fd_lengths,
              (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64}));
    EXPECT_TRUE(brs);
    EXPECT_TRUE(no_brs);
    const double load = bus_load(frames, 0.6, 1000000, 8000000);
    EXPECT_GT(load, 0.15);
    EXPECT_LT(load, 0.45);
}

TEST(GeneratedTraffic, TimerScaleSetsTheTick) {
    ASSERT_EQ(init_with(""), 0);
    const vornHandle h = open_on_bus(1, false, vornBITRATE_500K, 0, 10);
    uint64_t last = 0;
    for (;;) {
        const read_result r = read_frame(h, 1000);
        ASSERT_EQ(r.status, 0);
        // The time is in ticks of 10 microseconds, so the loop ends at tick 5000, which is 50 ms.
        if (r.time * 10 >= 50000) // 50 ms in 10-microsecond ticks
            break;
        last = r.time;
    }
    // The last frame before the end came after tick 4000, so the traffic was still running in the
    // final 10 ms of the window.
    EXPECT_GT(last, 4000u);
}

} // namespace
