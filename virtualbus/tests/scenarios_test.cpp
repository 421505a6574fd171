// The ready-made scenarios of a sick bus, as a user loads them, and what each one shows.
//
// Each is accepted, and each shows what its comments promise.
#include "vornsim_test_support.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

const std::filesystem::path scenarios = VORNSIM_SCENARIOS;

constexpr uint64_t active = 0x8, warning = 0x4, passive = 0x1, bus_off = 0x2;
constexpr uint64_t tx_pending = 0x10, rx_pending = 0x20, tx_error = 0x80;
constexpr uint32_t error_frame = 0x20, sw_overrun = 0x400;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Initializes with the shipped file itself; returns what went to standard error.
std::string load(const std::string &name) {
    unsetenv("VORNSIM_TRACE");
    setenv("VORNSIM_CONFIG", (scenarios / name).c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vornInitializeLibrary(), 0);
    return testing::internal::GetCapturedStderr();
}

struct counters {
    uint32_t tec, rec;
    uint64_t status; // without "receive pending"
};

counters reported(vornHandle h) {
    counters c = {0xdead, 0xdead, 0xdead};
    EXPECT_EQ(vornReadErrorCounters(h, &c.tec, &c.rec, nullptr), 0);
    EXPECT_EQ(vornReadStatus(h, &c.status), 0);
    c.status &= ~rx_pending;
    return c;
}

uint32_t overruns_of(vornHandle h) {
    uint32_t overruns = 0;
    EXPECT_EQ(vornReadErrorCounters(h, nullptr, nullptr, &overruns), 0);
    return overruns;
}

TEST(Scenarios, EachIsAcceptedAsItStands) {
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(scenarios)) {
        if (entry.path().extension() != ".cfg")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        files++;
        EXPECT_EQ(load(entry.path().filename()), "");
        for (int channel : {0, 1}) {
            const vornHandle h = vornOpenChannel(channel, 0x220);
            EXPECT_GE(h, 0);
            EXPECT_EQ(vornBusOn(h), 0);
        }
    }
    EXPECT_GE(files, 4);
}

// At 1400 bit/s, where bus off lasts 1408 bits, 1.006 s: after each bit error the adapter's
// report gives TEC 8 higher; warning at 96, error passive at 128, bus off at 256 (9.75 s
// after bus on), error active again at 10.76 s, with both counters 0 until the next
// round's first error at 11 s.
TEST(Scenarios, AFailingNodeGoesThroughEveryStateAndBack) {
    EXPECT_EQ(load("failing-node.cfg"), "");
    const vornHandle h = vornOpenChannel(1, 0x220);
    ASSERT_EQ(vornSetBusParams(h, 1400, 13, 2, 1, 1, 0), 0);
    const auto start = clock_type::now();
    ASSERT_EQ(vornBusOn(h), 0);
    EXPECT_EQ(reported(h).status, active);
    const std::map<uint32_t, uint64_t> states = {
        {88, active | tx_error},
        {96, active | warning | tx_error},
        {120, active | warning | tx_error},
        {128, passive | warning | tx_error},
        {248, passive | warning | tx_error},
        {256, bus_off | warning | tx_error},
    };
    uint32_t errors = 0;
    while (errors < 33 && clock_type::now() - start < std::chrono::seconds(15)) {
        const read_result r = read_frame(h, 100);
        if (r.status != 0 || !(r.flags & error_frame) || r.flags == error_frame)
            continue; // the traffic's own error frame, without a cause, aside
        EXPECT_EQ(r.flags, error_frame | 0x8000u) << "bit 1 errors";
        errors++;
        const counters now = reported(h);
        const uint32_t expected_tec = errors <= 32 ? 8 * errors : 8;
        EXPECT_EQ(now.tec, expected_tec) << "error " << errors;
        if (states.count(expected_tec) && errors <= 32) {
            EXPECT_EQ(now.status, states.at(expected_tec)) << "TEC " << expected_tec;
        }
        if (errors < 32)
            continue;
        if (errors == 32) {
            counters back = now;
            while (back.status & bus_off && clock_type::now() - start < std::chrono::seconds(15)) {
                sleep_ms(10);
                back = reported(h);
            }
            EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(10750));
            // Reported on its own; a reader that looked only after 11 s sees the next round.
            EXPECT_TRUE(back.tec == 0 || back.tec == 8) << back.tec;
            EXPECT_EQ(back.status, back.tec == 0 ? active : active | tx_error);
        }
    }
    EXPECT_EQ(errors, 33u);
}

// Alone on the bus: error passive with TEC 128, and there it stays; a silent node sends
// nothing, and nothing happens.
TEST(Scenarios, APassiveBusStaysPassive) {
    EXPECT_EQ(load("passive-bus.cfg"), "");
    const vornHandle normal = vornOpenChannel(0, 0x220);
    const vornHandle silent = vornOpenChannel(1, 0x220);
    ASSERT_EQ(vornSetBusOutputControl(silent, 1), 0);
    ASSERT_EQ(vornBusOn(normal), 0);
    ASSERT_EQ(vornBusOn(silent), 0);
    sleep_ms(300);
    for (int look = 0; look < 3; look++) {
        ASSERT_EQ(vornRequestChipStatus(normal), 0);
        sleep_ms(100);
        const counters c = reported(normal);
        EXPECT_EQ(c.tec, 128u);
        EXPECT_EQ(c.rec, 0u);
        EXPECT_EQ(c.status, passive | warning | tx_error | tx_pending);
    }
    int unacknowledged = 0;
    for (read_result r = read_frame(normal, 0); r.status == 0; r = read_frame(normal, 0)) {
        EXPECT_EQ(r.flags, error_frame) << "no cause the flags can name";
        unacknowledged++;
    }
    EXPECT_GE(unacknowledged, 40) << "100 a second";
    EXPECT_EQ(read_frame(silent, 0).status, vornERR_NOMSG);
    EXPECT_EQ(reported(silent).status, active);
}

// A noisy receiver: from 2 s on its CRC errors (REC + 8 each) outrun the frames it receives
// (REC - 1 each): error warning, then error passive, where the frames received hold REC at
// 128 to 135; the transmit counter stays 0. The errors stop at 7 s, and REC falls back to 0
// before the next round at 11 s.
TEST(Scenarios, ANoisyReceiverGoesPassiveAndBack) {
    EXPECT_EQ(load("noisy-receiver.cfg"), "");
    const vornHandle h = vornOpenChannel(0, 0x220);
    const auto start = clock_type::now();
    ASSERT_EQ(vornBusOn(h), 0);
    const auto since_bus_on = [start] { return clock_type::now() - start; };
    std::set<uint64_t> states;
    uint32_t highest = 0;
    while (since_bus_on() < std::chrono::milliseconds(6800)) {
        const read_result r = read_frame(h, 100);
        if (r.status != 0 || !(r.flags & error_frame) || r.flags == error_frame)
            continue; // the traffic's own error frames aside
        EXPECT_EQ(r.flags, error_frame | 0x2000u) << "CRC errors";
        const counters c = reported(h);
        EXPECT_EQ(c.tec, 0u);
        highest = std::max(highest, c.rec);
        states.insert(c.status & (active | warning | passive | bus_off));
    }
    EXPECT_EQ(states, (std::set<uint64_t>{active, active | warning, passive | warning}));
    EXPECT_GE(highest, 128u);
    EXPECT_LE(highest, 135u);
    while (since_bus_on() < std::chrono::milliseconds(7600))
        read_frame(h, 100);
    ASSERT_EQ(vornRequestChipStatus(h), 0);
    sleep_ms(20);
    const counters after = reported(h);
    if (since_bus_on() < std::chrono::milliseconds(10900)) { // before the next round
        EXPECT_EQ(after.rec, 0u);
        EXPECT_EQ(after.status, active);
    }
}

// Channel 0 floods far faster than anyone reads; channel 1 keeps 256 frames of a pause.
TEST(Scenarios, AnOverloadedReaderLosesFramesAndIsTold) {
    EXPECT_EQ(load("overloaded-reader.cfg"), "");
    const vornHandle flood = vornOpenChannel(0, 0x220);
    const vornHandle paused = vornOpenChannel(1, 0x220);
    ASSERT_EQ(vornBusOn(flood), 0);
    ASSERT_EQ(vornBusOn(paused), 0);
    sleep_ms(500);
    // Read to the flood's end (then -2 at once, the queue empty): every moment of loss has
    // been told by then, by one frame each, but for a loss of the flood's last frames, which
    // no frame follows. Which it was, the last frame read tells (bytes 0-7 hold its number),
    // not how fast this reader kept up.
    int told = 0, frames = 0;
    uint64_t last = 0;
    for (read_result r = read_frame(flood, 100); r.status == 0; r = read_frame(flood, 100)) {
        frames++;
        told += (r.flags & sw_overrun) != 0;
        last = 0;
        for (int i = 7; i >= 0; i--)
            last = last << 8 | r.data[size_t(i)];
    }
    EXPECT_GE(told, 1);
    EXPECT_LT(frames, 6000000) << "frames were lost";
    const bool end_lost = last != 6000000 - 1;
    EXPECT_EQ(overruns_of(flood), uint32_t(told + (end_lost ? 1 : 0))) << "last frame " << last;
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(read_frame(paused, 0).flags & sw_overrun, 0u) << i;
    EXPECT_EQ(read_frame(paused, 1000).flags & sw_overrun, sw_overrun);
    EXPECT_EQ(overruns_of(paused), 1u);
}

// The recording's frames of a node that goes error passive carry the error state
// indicator from then on; the recorder's error frames arrive as Linux wrote them.
TEST(Scenarios, ACanFdBusWithAnErrorPassiveNode) {
    EXPECT_EQ(load("canfd-esi.cfg"), "");
    const vornHandle h = vornOpenChannel(0, 0x620);
    ASSERT_EQ(vornBusOn(h), 0);
    std::set<std::pair<int64_t, uint32_t>> kinds;
    std::set<std::vector<uint8_t>> error_data;
    for (read_result r = read_frame(h, 1000); r.status == 0 && r.time < 1200;
         r = read_frame(h, 1000)) {
        kinds.insert({r.id, r.flags});
        if (r.flags & error_frame)
            error_data.insert(r.bytes());
    }
    EXPECT_EQ(kinds, (std::set<std::pair<int64_t, uint32_t>>{{0x0a0, 0},
                                                             {0x123, 0x30000},
                                                             {0x123, 0x70000},
                                                             {0x204, error_frame},
                                                             {0x288, error_frame}}));
    EXPECT_TRUE(error_data.count({0, 0x10, 0, 0, 0, 0, 0, 0x80})) << "receive passive, REC 128";
    EXPECT_TRUE(error_data.count({0, 0, 0x04, 0, 0, 0, 0, 0x08})) << "a stuff error, REC 8";
}

} // namespace
