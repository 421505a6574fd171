// The bus's health: fault confinement from scripted faults, and the reads of the state.
//
// Counters and states step by step, the error frames and their causes, bus off and its recovery,
// what the adapter reports on its own and when asked, and a healthy default world where nothing
// of it shows.
#include "vornsim_test_support.h"

#include <chrono>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint64_t active = 0x8, warning = 0x4, passive = 0x1, bus_off = 0x2;
constexpr uint64_t tx_pending = 0x10, rx_pending = 0x20, tx_error = 0x80, rx_error = 0x100;
constexpr uint32_t error_frame = 0x20, stuff = 0x800, form = 0x1000, crc = 0x2000, bit0 = 0x4000,
                   bit1 = 0x8000;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct health {
    uint32_t tec, rec, overruns;
    uint64_t status; // without "receive pending", which says only that frames wait
};

bool operator==(const health &a, const health &b) {
    return a.tec == b.tec && a.rec == b.rec && a.overruns == b.overruns && a.status == b.status;
}

std::ostream &operator<<(std::ostream &os, const health &h) {
    return os << "TEC " << h.tec << ", REC " << h.rec << ", overruns " << h.overruns
              << ", status 0x" << std::hex << h.status << std::dec;
}

// What the reads give now, without asking the adapter.
health reported(vornHandle h) {
    health r = {0xdead, 0xdead, 0xdead, 0xdead};
    EXPECT_EQ(vornReadErrorCounters(h, &r.tec, &r.rec, &r.overruns), 0);
    EXPECT_EQ(vornReadStatus(h, &r.status), 0);
    r.status &= ~rx_pending;
    return r;
}

// The state the adapter gives when asked: a request, and its answer a few ms later.
health asked(vornHandle h) {
    EXPECT_EQ(vornRequestChipStatus(h), 0);
    sleep_ms(10);
    return reported(h);
}

// Opened classic at 1 kbit/s, where bus off lasts 1.408 s (128 times 11 bits).
vornHandle open_slow_bus(int channel, bool silent) {
    const vornHandle h = vornOpenChannel(channel, 0x220);
    EXPECT_GE(h, 0);
    EXPECT_EQ(vornSetBusParams(h, 1000, 13, 2, 1, 1, 0), 0);
    if (silent) {
        EXPECT_EQ(vornSetBusOutputControl(h, 1), 0);
    }
    EXPECT_EQ(vornBusOn(h), 0);
    return h;
}

// The flags of the error frames waiting, and how many other frames came with them.
std::vector<uint32_t> error_frames(vornHandle h, int *others = nullptr) {
    std::vector<uint32_t> flags;
    for (read_result r = read_frame(h, 0); r.status == 0; r = read_frame(h, 0)) {
        if (r.flags & error_frame)
            flags.push_back(r.flags);
        else if (others)
            ++*others;
    }
    return flags;
}

// A replay line at `ms` milliseconds.
std::string line_at(int ms) {
    char line[64];
    snprintf(line, sizeof line, "(1700000000.%06d) can0 123#11\n", ms * 1000);
    return line;
}

struct confinement_case {
    const char *what;
    std::string faults; // lines for channel 0, which is quiet unless they say otherwise
    bool silent;
    int wait_ms; // until every event has come
    health expected;
    size_t error_frames;
    uint32_t error_flags; // of each of them
};

const std::string quiet = "channel 0 traffic script\n";
const std::string frames_after_errors = "channel 0 traffic replay \"frames.log\"\n";

const confinement_case confinement_cases[] = {
    {"11 transmit errors",
     "channel 0 errors 1000 bit1 for 11\n",
     false,
     40,
     {88, 0, 0, active | tx_error},
     11,
     error_frame | bit1},
    {"12 transmit errors: warning",
     "channel 0 errors 1000 bit1 for 12\n",
     false,
     40,
     {96, 0, 0, active | warning | tx_error},
     12,
     error_frame | bit1},
    {"16 transmit errors: error passive",
     "channel 0 errors 1000 bit0 for 16\n",
     false,
     40,
     {128, 0, 0, passive | warning | tx_error},
     16,
     error_frame | bit0},
    {"31 transmit errors: still passive",
     "channel 0 errors 1000 bit0,bit1 for 31\n",
     false,
     60,
     {248, 0, 0, passive | warning | tx_error},
     31,
     error_frame | bit0 | bit1},
    {"32 transmit errors: bus off",
     "channel 0 errors 1000 bit1 for 32\n",
     false,
     60,
     {256, 0, 0, bus_off | warning | tx_error},
     32,
     error_frame | bit1},
    {"40 transmit errors: none after bus off",
     "channel 0 errors 1000 bit1 for 40\n",
     false,
     60,
     {256, 0, 0, bus_off | warning | tx_error},
     32,
     error_frame | bit1},
    {"95 receive errors",
     "channel 0 errors 1000 crc for 95\n",
     false,
     120,
     {0, 95, 0, active | rx_error},
     95,
     error_frame | crc},
    {"96 receive errors: warning",
     "channel 0 errors 1000 form for 96\n",
     false,
     120,
     {0, 96, 0, active | warning | rx_error},
     96,
     error_frame | form},
    {"128 receive errors: error passive",
     "channel 0 errors 1000 stuff for 128\n",
     false,
     150,
     {0, 128, 0, passive | warning | rx_error},
     128,
     error_frame | stuff},
    {"errors only this node sees count 8",
     "channel 0 errors 1000 stuff,form local for 16\n",
     false,
     40,
     {0, 128, 0, passive | warning | rx_error},
     16,
     error_frame | stuff | form},
    {"the receive counter stops at 255",
     "channel 0 errors 1000 crc local for 40\n",
     false,
     60,
     {0, 255, 0, passive | warning | rx_error},
     40,
     error_frame | crc},
    {"frames received bring it down, to 127 from above",
     frames_after_errors + "channel 0 errors 1000 crc for 130\n",
     false,
     200,
     {0, 118, 0, active | warning | rx_error},
     130,
     error_frame | crc},
    {"unacknowledged: error passive, then no more",
     "channel 0 sends 1000 unacknowledged for 20\n",
     false,
     40,
     {128, 0, 0, passive | warning | tx_error},
     20,
     error_frame},
    {"unacknowledged, then acknowledged",
     "channel 0 sends 1000 unacknowledged for 20\nchannel 0 sends 1000 from 20 for 30\n",
     false,
     70,
     {98, 0, 0, active | warning | tx_error},
     20,
     error_frame},
    {"acknowledged, with nothing to take back",
     "channel 0 sends 1000 for 10\n",
     false,
     30,
     {0, 0, 0, active},
     0,
     0},
    {"still unacknowledged: a transmission pending",
     "channel 0 sends 1000 unacknowledged\n",
     false,
     40,
     {128, 0, 0, passive | warning | tx_error | tx_pending},
     0,
     error_frame},
    {"silent: receive errors seen, counters kept",
     "channel 0 errors 1000 crc for 10\n",
     true,
     30,
     {0, 0, 0, active},
     10,
     error_frame | crc},
    {"silent: nothing sent, so no transmit errors",
     "channel 0 errors 1000 bit0 for 10\nchannel 0 sends 1000 unacknowledged for 10\n",
     true,
     30,
     {0, 0, 0, active},
     0,
     0},
};

// One fresh bus per case; each case's events all come within its wait, so what the reads
// give afterwards does not depend on how fast the test runs.
TEST(FaultConfinement, CountersAndStatesStepByStep) {
    std::string log = line_at(0);
    for (int ms = 150; ms < 160; ms++)
        log += line_at(ms);
    write_file(test_path("frames.log"), log);
    for (const confinement_case &c : confinement_cases) {
        SCOPED_TRACE(c.what);
        const bool traffic = c.faults.find("traffic") != std::string::npos;
        ASSERT_EQ(init_with((traffic ? "" : quiet) + c.faults), 0);
        const vornHandle h = open_slow_bus(0, c.silent);
        sleep_ms(c.wait_ms);
        const auto flags = error_frames(h);
        if (c.error_frames > 0 || c.error_flags == 0) {
            EXPECT_EQ(flags.size(), c.error_frames);
        }
        for (uint32_t f : flags)
            ASSERT_EQ(f, c.error_flags);
        EXPECT_EQ(asked(h), c.expected);
    }
}

// At 1 kbit/s, 32 transmit errors 1 ms apart put the node bus off at 31 ms; it is back,
// error active with both counters 0, 1408 bit times later. Meanwhile it receives nothing.
// Both changes are reported without a request.
TEST(FaultConfinement, BusOffRecoversAfter128Times11RecessiveBits) {
    ASSERT_EQ(init_with("channel 0 traffic flood 1000000 classic rate 1000\n"
                        "channel 0 errors 1000 bit1 for 40\n"),
              0);
    const auto start = clock_type::now();
    const vornHandle h = open_slow_bus(0, false);
    sleep_ms(100);
    EXPECT_EQ(reported(h), (health{256, 0, 0, bus_off | warning | tx_error}));
    std::vector<uint64_t> frame_times;
    size_t errors = 0;
    while (clock_type::now() - start < std::chrono::milliseconds(1700)) {
        const read_result r = read_frame(h, 100);
        if (r.status != 0)
            continue;
        if (r.flags & error_frame)
            errors++;
        else
            frame_times.push_back(r.time);
    }
    EXPECT_EQ(errors, 32u);
    EXPECT_EQ(reported(h), (health{0, 0, 0, active}));
    size_t during_bus_off = 0, after = 0;
    for (uint64_t t : frame_times) {
        during_bus_off += t > 31 && t <= 1439;
        after += t > 1439;
    }
    EXPECT_EQ(during_bus_off, 0u) << "bus off from 31 ms to 31 + 1408 ms";
    EXPECT_GT(after, 100u);
}

// Without a request the reads give what the adapter reported last: with each error frame
// and at each change of state. Frames received since lower the counter unreported, until a
// request is answered, a few milliseconds after it.
TEST(ChipStatus, ReadsGiveTheLastReportUntilARequestIsAnswered) {
    struct report_case {
        int errors;
        health last_report; // after 10 frames received
        health answer;
    };
    const report_case cases[] = {
        {50, {0, 50, 0, active | rx_error}, {0, 40, 0, active | rx_error}},
        // 100 to 95 leaves the warning: a change of state, reported.
        {100, {0, 95, 0, active | rx_error}, {0, 90, 0, active | rx_error}},
    };
    for (const report_case &c : cases) {
        SCOPED_TRACE(c.errors);
        std::string log = line_at(0);
        for (int ms = 150; ms < 160; ms++)
            log += line_at(ms);
        write_file(test_path("frames.log"), log);
        ASSERT_EQ(init_with(frames_after_errors + "channel 0 errors 1000 crc for " +
                            std::to_string(c.errors) + "\n"),
                  0);
        const vornHandle h = open_on_bus(0, false);
        sleep_ms(200);
        EXPECT_EQ(reported(h), c.last_report);
        const auto request = clock_type::now();
        ASSERT_EQ(vornRequestChipStatus(h), 0);
        const health at_once = reported(h);
        if (clock_type::now() - request < std::chrono::milliseconds(1)) {
            EXPECT_EQ(at_once, c.last_report) << "the answer is still on its way";
        }
        sleep_ms(10);
        EXPECT_EQ(reported(h), c.answer);
        EXPECT_EQ(vornReadErrorCounters(h, nullptr, nullptr, nullptr), 0) << "every value skipped";
    }
}

// Nothing happened: error active, counters 0, no overrun, and no frame with a health flag
// (CAN FD's error state indicator aside, which tells of another node). So it is before bus
// on, and with a request or without.
TEST(ChipStatus, AHealthyDefaultWorldReportsNothing) {
    ASSERT_EQ(init_with(""), 0);
    const vornHandle fd = vornOpenChannel(0, 0x620);
    const vornHandle classic = open_on_bus(1, false);
    EXPECT_EQ(reported(fd), (health{0, 0, 0, active})) << "before bus on";
    ASSERT_EQ(vornBusOn(fd), 0);
    const auto start = clock_type::now();
    size_t frames = 0;
    while (clock_type::now() - start < std::chrono::milliseconds(300)) {
        for (vornHandle h : {fd, classic}) {
            const read_result r = read_frame(h, 10);
            if (r.status != 0)
                continue;
            frames++;
            ASSERT_EQ(r.flags & 0xfe10u, 0u) << "frame " << std::hex << r.id;
        }
    }
    EXPECT_GT(frames, 300u);
    for (vornHandle h : {fd, classic}) {
        EXPECT_EQ(reported(h), (health{0, 0, 0, active}));
        EXPECT_EQ(asked(h), (health{0, 0, 0, active}));
    }
}

} // namespace
