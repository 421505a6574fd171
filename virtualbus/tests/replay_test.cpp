// Replay of candump log files: each kind of line, pacing, looping, the end, malformed lines.
#include "vornsim_test_support.h"

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;

// The cast truncates, so 49.9 ms counts as 49. The lower bounds in the tests therefore sit one
// below the nominal wait: 49 for 50, 149 for 150, 39 for 40.
int64_t elapsed_ms(clock_type::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

// Writes the log beside the scenario and configures channel 1 to replay it.
void replay_scenario(const std::string &log, const std::string &options = "fast") {
    // The log has to be in place before a channel is opened, because opening checks it. The
    // options go at the end of the traffic line: the default "fast" delivers without pacing, and
    // an empty string keeps the pacing of the timestamps.
    write_file(test_path("replay.log"), log);
    // ASSERT_EQ leaves only this helper when it fails; the calling test records the failure and
    // runs on.
    ASSERT_EQ(init_with("channel 1 traffic replay \"replay.log\" " + options + "\n"), 0);
}

// One log line and the frame it must give. An empty line text marks a blank line, which gives no
// frame, so the other fields of that row are not looked at.
struct good_line {
    const char *line;
    int64_t id;
    // As the rows show, 0x1 goes with a remote request, 0x4 with an eight-digit identifier even
    // when its value is small (00000123), and 0x20 with an error frame. A CAN FD line sets
    // 0x10000, and its flags digit adds 0x20000 for bit 0 and 0x40000 for bit 1, so ##3 with a
    // long identifier gives 0x70004.
    uint32_t flags;
    // Equals the size of data in each row. A length code suffix overrides the number of bytes
    // written: 8 bytes with _E give 14, and the six bytes not in the log read as zero.
    uint32_t dlc;
    std::vector<uint8_t> data;
    uint64_t time_us; // since the first line
};

// Objects in one source file are initialised in the order of their definitions, so this must stay
// above fd64, which is built from it, and fd64 above the tables and tests that use it.
const std::vector<uint8_t> bytes_0_to_63 = [] {
    std::vector<uint8_t> v;
    for (int i = 0; i < 64; i++)
        v.push_back(uint8_t(i));
    return v;
}();

std::string hex_of(const std::vector<uint8_t> &bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        // Zero padding gives each byte exactly two digits, 0x0A as "0A"; a single digit would
        // shift the pairing of all that follow. The buffer holds the two digits and the
        // terminator.
        snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// 128 hex digits, the longest CAN FD payload. Adding "00" to it makes the 65-byte line that must
// be refused.
const std::string fd64 = hex_of(bytes_0_to_63);

// Rows are written to the log in this order and read back in the same order. Their timestamps
// never step back, so time_us is simply the distance from the first row: 1700000001.000001 gives
// 1000001. A new row must keep to that, and stay below the 2 s of the line the test adds at the
// end.
const good_line good_lines[] = {
    {"(1700000000.000000) can0 123#DEADBEEF", 0x123, 0, 4, {0xde, 0xad, 0xbe, 0xef}, 0},
    {"(1700000000.000100) can0 12345678#00", 0x12345678, 0x4, 1, {0}, 100},
    {"(1700000000.000200) vcan1 00000123#", 0x123, 0x4, 0, {}, 200},
    {"(1700000000.000300) can0 7FF#R", 0x7ff, 0x1, 0, {}, 300},
    {"(1700000000.000400) can0 7ff#R8", 0x7ff, 0x1, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 400},
    {"(1700000000.000500) can0 1FFFFFFF#R3", 0x1fffffff, 0x5, 3, {0, 0, 0}, 500},
    {"(1700000000.000700) can0 123##0", 0x123, 0x10000, 0, {}, 700},
    {"(1700000000.000800) can0 00000abc##3112233445566778899AABBCC",
     0xabc,
     0x70004,
     12,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc},
     800},
    {"(1700000000.000850) can0 7FF##2AA", 0x7ff, 0x50000, 1, {0xaa}, 850},
    // Error frames keep the class bits of their identifier and their data, as Linux wrote
    // them: a bus error, a controller's state with its counters.
    {"(1700000000.000900) can0 20000080#0000080000000000",
     0x80,
     0x20,
     8,
     {0, 0, 8, 0, 0, 0, 0, 0},
     900},
    {"(1700000000.000950) can0 20000204#0010000000000A85",
     0x204,
     0x20,
     8,
     {0, 0x10, 0, 0, 0, 0, 0x0a, 0x85},
     950},
    {"(1700000000.001000) can0 123#1122334455667788_E",
     0x123,
     0,
     14,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0, 0},
     1000},
    {"(1700000000.001000) can0 123#11.22.33", 0x123, 0, 3, {0x11, 0x22, 0x33}, 1000},
    {"(1700000001.000000)\tcan0  456#01 \r", 0x456, 0, 1, {0x01}, 1000000},
    {"", 0, 0, 0, {}, 0}, // blank: skipped
    {"(1700000001.000001) can0 456#", 0x456, 0, 0, {}, 1000001},
    // candump -x -l ends each line with the direction, received or sent; it is ignored.
    {"(1700000001.000002) can0 123#DEADBEEF R", 0x123, 0, 4, {0xde, 0xad, 0xbe, 0xef}, 1000002},
    {"(1700000001.000003) can0 7FF#R T", 0x7ff, 0x1, 0, {}, 1000003},
    {"(1700000001.000004) can0 7FF#R2 R", 0x7ff, 0x1, 2, {0, 0}, 1000004},
    {"(1700000001.000005) can0 123##1AABB T", 0x123, 0x30000, 2, {0xaa, 0xbb}, 1000005},
    {"(1700000001.000006) can0 123#1122334455667788_E R",
     0x123,
     0,
     14,
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0, 0},
     1000006},
    {"(1700000001.000007) can0 456#  \tT \r", 0x456, 0, 0, {}, 1000007},
};

// Writes the whole table as one log and reads it back frame by frame, so a line that gives no
// frame, or one too many, shows up as a mismatch in the rows after it.
TEST(Replay, EachKindOfLineDeliversItsFrame) {
    std::string log;
    for (const good_line &g : good_lines)
        log += std::string(g.line) + "\n";
    log += "(1700000002.000000) can0 123##1" + fd64 + "\n";
    replay_scenario(log);
    // The last argument is the length of a tick in microseconds; with 1, receive times compare
    // directly with time_us.
    const vornHandle h = open_on_bus(1, false, vornBITRATE_500K, 0, 1);
    for (const good_line &g : good_lines) {
        // Reading for a blank line would take the frame of the next row and put all later
        // comparisons one off.
        if (!*g.line)
            continue;
        SCOPED_TRACE(g.line);
        const read_result r = read_frame(h);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.id, g.id);
        EXPECT_EQ(r.flags, g.flags);
        EXPECT_EQ(r.dlc, g.dlc);
        EXPECT_EQ(r.bytes(), g.data);
        EXPECT_EQ(r.time, g.time_us) << "microsecond ticks since the first line";
    }
    const read_result last = read_frame(h);
    ASSERT_EQ(last.status, 0);
    // 0x10000 for CAN FD plus 0x20000 for the flags digit 1.
    EXPECT_EQ(last.flags, 0x30000u);
    EXPECT_EQ(last.bytes(), bytes_0_to_63);
    EXPECT_EQ(last.time, 2000000u);
}

// The empty options leave "fast" out, so the second frame may not come until 150 ms after the
// first.
TEST(Replay, PacedByTheTimestamps) {
    replay_scenario("(100.000000) can0 001#\n(100.150000) can0 002#\n", "");
    const vornHandle h = open_on_bus(1, false);
    // Taken just after the channel went on bus, so the measured time can fall slightly short of
    // the real one; the bound of 149 below leaves room for that.
    const auto bus_on = clock_type::now();
    EXPECT_EQ(read_frame(h, 0).id, 1) << "the first frame is due at once";
    const auto before_wait = clock_type::now();
    // Ends at about 50 ms, well before the second frame is due at 150. The timeout must not use up
    // or bring forward that frame, which the next read still gets.
    EXPECT_EQ(read_frame(h, 50).status, vornERR_NOMSG);
    EXPECT_GE(elapsed_ms(before_wait), 49) << "the wait is spent";
    const read_result second = read_frame(h, 1000);
    EXPECT_GE(elapsed_ms(bus_on), 149) << "not before its time";
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.id, 2);
    EXPECT_EQ(second.time, 150u);
}

TEST(Replay, ALoopKeepsTheTimesGrowing) {
    replay_scenario("(5.000000) can0 001#\n(5.010000) can0 002#\n", "loop fast");
    const vornHandle h = open_on_bus(1, false);
    // Each pass starts 1 ms after the last frame of the one before: the first pass ends at 10, the
    // second begins at 11 and ends at 21, the third begins at 22. Times therefore grow across the
    // joint as well.
    const uint64_t expected_ms[] = {0, 10, 11, 21, 22, 32}; // passes 11 ms apart
    for (int i = 0; i < 6; i++) {
        const read_result r = read_frame(h);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.id, 1 + i % 2);
        EXPECT_EQ(r.time, expected_ms[i]) << "frame " << i;
    }
}

// A tick of any length: each receive time is the frame's offset from the first line,
// counted in whole ticks, so sub-tick steps add up and are never lost one by one.
TEST(Replay, ReceiveTimesCountTheOffsetInTicksOfTheTimerScale) {
    // The offsets are 0, 600, 1200, 1800 and 2401 us. With ticks of 250 us the last is 2401 / 250
    // = 9, while rounding each step down first would give 2 + 2 + 2 + 2 = 8. With ticks of 1000 us
    // such steps would all be 0 and the time would never move, where 0, 0, 1, 1, 2 is expected.
    const std::string log = "(7.000000) c 001#\n(7.000600) c 002#\n(7.001200) c 003#\n"
                            "(7.001800) c 004#\n(7.002401) c 005#\n";
    const struct {
        uint32_t tick_us;
        std::vector<uint64_t> times;
    } scales[] = {
        {1, {0, 600, 1200, 1800, 2401}},
        {250, {0, 2, 4, 7, 9}},
        {1000, {0, 0, 1, 1, 2}},
        {1000000, {0, 0, 0, 0, 0}},
    };
    for (const auto &scale : scales) {
        SCOPED_TRACE("timer scale " + std::to_string(scale.tick_us));
        replay_scenario(log, "fast");
        const vornHandle h = open_on_bus(1, false, vornBITRATE_500K, 0, scale.tick_us);
        for (size_t i = 0; i < scale.times.size(); i++)
            EXPECT_EQ(read_frame(h).time, scale.times[i]) << "frame " << i;
        ASSERT_EQ(vornClose(h), 0);
    }
}

// A log in which at least one timestamp is lower than the one before. Identifiers count up from 1
// in file order, so they show that the frames are not sorted by time.
struct step_back_case {
    const char *name;
    const char *log;
    std::vector<uint64_t> times_us; // receive times at a timer scale of 1 us, in file order
};

// A line earlier than the one before comes right after it, with its receive time, and the
// lines after it keep their own steps from there.
const step_back_case step_back_cases[] = {
    {"31 ms back",
     "(100.000000) c 001#\n(100.100000) c 002#\n(100.069000) c 003#\n(100.119000) c 004#\n"
     "(100.120000) c 005#\n",
     {0, 100000, 100000, 150000, 151000}},
    {"1 us back",
     "(100.000000) c 001#\n(100.000010) c 002#\n(100.000009) c 003#\n(100.000020) c 004#\n",
     {0, 10, 10, 21}},
    {"back before the first line",
     "(100.500000) c 001#\n(100.600000) c 002#\n(99.000000) c 003#\n(99.100000) c 004#\n",
     {0, 100000, 100000, 200000}},
    {"back twice in a row",
     "(100.000100) c 001#\n(100.000050) c 002#\n(100.000010) c 003#\n(100.000020) c 004#\n",
     {0, 0, 0, 10}},
};

TEST(Replay, ALineEarlierThanTheOneBeforeComesRightAfterIt) {
    for (const step_back_case &c : step_back_cases) {
        SCOPED_TRACE(c.name);
        replay_scenario(c.log, "fast");
        // Malformed lines are reported on stderr while the channel is opened, so capturing around
        // the open shows that a step back is not treated as one.
        testing::internal::CaptureStderr();
        const vornHandle h = open_on_bus(1, false, vornBITRATE_500K, 0, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (size_t i = 0; i < c.times_us.size(); i++) {
            const read_result r = read_frame(h);
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.id, int64_t(i + 1)) << "the order of the file";
            EXPECT_EQ(r.time, c.times_us[i]) << "frame " << i;
        }
        ASSERT_EQ(vornClose(h), 0);
    }
}

// The same rule as above, checked against the real clock: the due time of a frame must follow the
// adjusted receive time and not the raw timestamp.
TEST(Replay, PacingGoesOnFromALineThatStepsBack) {
    replay_scenario("(100.000000) c 001#\n(100.100000) c 002#\n(100.069000) c 003#\n"
                    "(100.119000) c 004#\n",
                    "");
    const vornHandle h = open_on_bus(1, false);
    const auto bus_on = clock_type::now();
    EXPECT_EQ(read_frame(h, 0).id, 1);
    EXPECT_EQ(read_frame(h, 1000).id, 2);
    const read_result back = read_frame(h, 0);
    ASSERT_EQ(back.status, 0) << "due with the line before, so no wait";
    EXPECT_EQ(back.id, 3);
    EXPECT_EQ(back.time, 100u);
    // Read at about 100 ms, this waits until about 130. Pacing by the raw timestamps would deliver
    // the frame at 119 and fail here; its due time is 100 + 50 = 150.
    EXPECT_EQ(read_frame(h, 30).status, vornERR_NOMSG) << "not due 19 ms after bus on plus 100";
    const read_result next = read_frame(h, 1000);
    EXPECT_GE(elapsed_ms(bus_on), 149) << "50 ms after the line that stepped back";
    ASSERT_EQ(next.status, 0);
    EXPECT_EQ(next.id, 4);
    EXPECT_EQ(next.time, 150u);
}

// A recorder cut off in mid-write leaves a last line without its end of line.
const char *const cut_last_lines[] = {
    "(1.000100) can0 123#1122", // parses, but its data may have been cut short
    "(1.000100) can0 12",
    "(1.0001",
    "   ",
};

// Only a line closed by its end of line counts as whole. The cut text is dropped whether or not it
// parses, and without a message, since a recording that was interrupted is still usable up to
// there.
TEST(Replay, ACutLastLineIsDropped) {
    for (const char *cut : cut_last_lines) {
        SCOPED_TRACE(cut);
        replay_scenario(std::string("(1.000000) can0 001#\n") + cut, "fast");
        testing::internal::CaptureStderr();
        const vornHandle h = open_on_bus(1, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read_frame(h).id, 1);
        EXPECT_EQ(read_frame(h, 10).status, vornERR_NOMSG) << "the file ends before the cut line";
        ASSERT_EQ(vornClose(h), 0);
    }
}

// Dropping the cut line leaves nothing to repeat. The read must still come back when its timeout
// ends instead of going round the file for ever. The options also stand in the other order here
// than in the other loop tests.
TEST(Replay, AFileOfOneCutLineIsAQuietBus) {
    replay_scenario("(1.000000) can0 001#00", "fast loop");
    const vornHandle h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h, 10).status, vornERR_NOMSG);
}

TEST(Replay, ALoopStartsAfterTheLastWholeLine) {
    // The fourth line has no end of line and is dropped, so the pass ends with the third, which is
    // stamped before even the first. Its receive time is that of the second line, 10 ms, and the
    // next pass begins at 11. Neither the raw stamp of the third line nor the 5.030000 of the cut
    // one may set the length of a pass.
    replay_scenario("(5.010000) c 001#\n(5.020000) c 002#\n(5.000000) c 003#\n(5.030000) c 004#",
                    "loop fast");
    const vornHandle h = open_on_bus(1, false);
    const int64_t ids[] = {1, 2, 3, 1, 2, 3, 1};
    const uint64_t times_ms[] = {0, 10, 10, 11, 21, 21, 22}; // 1 ms after the line stepping back
    for (int i = 0; i < 7; i++) {
        const read_result r = read_frame(h);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.id, ids[i]) << "frame " << i;
        EXPECT_EQ(r.time, times_ms[i]) << "frame " << i;
    }
}

TEST(Replay, AUsedUpFileIsAQuietBus) {
    replay_scenario("(5.000000) can0 001#\n", "fast");
    const vornHandle h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h).status, 0);
    const auto start = clock_type::now();
    // The end of the file is not an error: a read waits out its whole timeout, as on a bus where
    // nobody sends.
    EXPECT_EQ(read_frame(h, 40).status, vornERR_NOMSG);
    EXPECT_GE(elapsed_ms(start), 39);
}

TEST(Replay, AnEmptyLoopingFileIsAQuietBus) {
    // Both lines are whole but blank, so a pass yields no frame at all and the loop has to give up
    // instead of searching on.
    replay_scenario("\n\n", "loop fast");
    const vornHandle h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h, 10).status, vornERR_NOMSG);
}

TEST(Replay, StartsAgainOnTheNextBusOn) {
    replay_scenario("(5.000000) can0 001#\n(5.000001) can0 002#\n", "fast");
    vornHandle h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h).id, 1);
    // Closed with the second frame still unread, so a replay that kept its position would go on
    // with 2; the new handle must get 1 first.
    ASSERT_EQ(vornClose(h), 0);
    h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h).id, 1);
    EXPECT_EQ(read_frame(h).id, 2);
}

TEST(Replay, AFileSpoiledAfterOpeningFailsEveryRead) {
    replay_scenario("(5.000000) can0 001#\n", "fast");
    // Opened by hand, since the file has to be changed between the check at open and the bus on.
    const vornHandle h = vornOpenChannel(1, 0x220);
    ASSERT_GE(h, 0);
    // The first line stays good and the second turns bad. 0x1 has the right number of characters
    // for a standard identifier, so it gets past the length check and fails on the x.
    write_file(test_path("replay.log"), "(5.000000) can0 001#\n(5.000001) can0 0x1#\n");
    ASSERT_EQ(vornBusOn(h), 0);
    EXPECT_EQ(read_frame(h).status, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_frame(h).status, vornsimERR_REPLAY_FILE);
    // The error stays: a further read fails in the same way, but the message expected below
    // appears once for the two reads.
    EXPECT_EQ(read_frame(h).status, vornsimERR_REPLAY_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vornsim: " + test_path("replay.log") + ":2: bad hex digit in identifier\n");
}

// A log line and the text expected after the file name and line number in the message on stderr.
struct bad_line {
    std::string line;
    const char *reason;
};

// The reason also fixes which check speaks first. In 123##0112233445566778899 the 0 is the flags
// digit, leaving 9 data bytes, a length CAN FD does not have. An R set off by a space is a
// direction, but in 00R it is read as a data digit. The row of 1100 zeros is reported for its
// length as a line, before its data is counted.
const bad_line bad_lines[] = {
    {"1700000000.000000) can0 123#00", "timestamp must look like (seconds.micros)"},
    {"(1700000000) can0 123#00", "timestamp must look like (seconds.micros)"},
    {"(1700000000.00000) can0 123#00", "timestamp must look like (seconds.micros)"},
    {"(1700000000.0000001) can0 123#00", "timestamp must look like (seconds.micros)"},
    {"(1700000000.000000 can0 123#00", "timestamp must look like (seconds.micros)"},
    {"(17000000x0.000000) can0 123#00", "timestamp must look like (seconds.micros)"},
    {"(1700000000.000000)can0 123#00", "missing interface name"},
    {"(1700000000.000000) ", "missing interface name"},
    {"(1700000000.000000) can0", "missing frame after the interface name"},
    {"(1700000000.000000) can0 12300", "missing '#' after the identifier"},
    {"(1700000000.000000) can0 1234#00", "identifier must have 3 or 8 hex digits"},
    {"(1700000000.000000) can0 #00", "identifier must have 3 or 8 hex digits"},
    {"(1700000000.000000) can0 12G#00", "bad hex digit in identifier"},
    {"(1700000000.000000) can0 800#00", "standard identifier above 7FF"},
    {"(1700000000.000000) can0 40000000#00", "extended identifier above 1FFFFFFF"},
    {"(1700000000.000000) can0 123#001", "odd number of hex digits in data"},
    {"(1700000000.000000) can0 123#00GG", "bad hex digit in data"},
    {"(1700000000.000000) can0 123#112233445566778899", "more data bytes than the frame can hold"},
    {"(1700000000.000000) can0 123#11223344_9", "length code suffix needs exactly 8 data bytes"},
    {"(1700000000.000000) can0 123#R_9", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#1122334455667788_8", "length code suffix must be _9 to _F"},
    {"(1700000000.000000) can0 123#1122334455667788_", "length code suffix must be _9 to _F"},
    {"(1700000000.000000) can0 123##", "missing or bad CAN FD flags digit"},
    {"(1700000000.000000) can0 123##X00", "missing or bad CAN FD flags digit"},
    {"(1700000000.000000) can0 123##0112233445566778899", "not a valid CAN FD data length"},
    {"(1700000000.000000) can0 123##0" + fd64 + "00", "more data bytes than the frame can hold"},
    {"(1700000000.000000) can0 123#R9", "remote request length must be one digit 0..8"},
    {"(1700000000.000000) can0 123#R12", "remote request length must be one digit 0..8"},
    {"(1700000000.000000) can0 20000080#R", "an error frame cannot be a remote request"},
    {"(1700000000.000000) can0 20000080##000", "an error frame cannot be CAN FD"},
    {"(1700000000.000000) can0 123#00 X", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#00 RT", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#00 R R", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#00 R 1", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#00 r", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#00R", "bad hex digit in data"},
    {"(1700000000.000000) can0 123#Rx", "unexpected text after the frame"},
    {"(1700000000.000000) can0 123#" + std::string(1100, '0'), "line longer than 1022 bytes"},
};

TEST(ReplayParser, EveryMalformedLineIsReportedAndTheChannelRefused) {
    for (const bad_line &bad : bad_lines) {
        SCOPED_TRACE(bad.line.substr(0, 80));
        replay_scenario("(1700000000.000000) can0 123#00\n" + bad.line +
                        "\n"
                        "(1700000001.000000) can0 123#00\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(vornOpenChannel(1, 0x220), vornsimERR_REPLAY_FILE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vornsim: " + test_path("replay.log") + ":2: " + bad.reason + "\n");
        // Channel 0 has no replay configured, so it must open although channel 1 was just refused.
        EXPECT_EQ(vornOpenChannel(0, 0x220), 0) << "other channels are not affected";
    }
}

// The limits of dropping a cut line: the first text is also among the cut lines above, but here
// its end of line makes it whole and so an error. The second has no end of line, yet its excess
// length is reported rather than dropped.
TEST(ReplayParser, ALastLineWithItsEndOfLineOrTooLongIsStillChecked) {
    const bad_line checked[] = {
        {"(1.000100) can0 12\n", "missing '#' after the identifier"},
        {"(1.000100) can0 123#" + std::string(1100, '0'), "line longer than 1022 bytes"},
    };
    for (const bad_line &bad : checked) {
        SCOPED_TRACE(bad.line.substr(0, 40));
        // No end of line is added here, because whether there is one is what the rows differ in.
        replay_scenario("(1.000000) can0 001#\n" + bad.line);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vornOpenChannel(1, 0x220), vornsimERR_REPLAY_FILE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vornsim: " + test_path("replay.log") + ":2: " + bad.reason + "\n");
    }
}

TEST(ReplayParser, AMissingFileIsReportedAtOpen) {
    ASSERT_EQ(init_with("channel 0 traffic replay \"/nonexistent/trace.log\" loop\n"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vornOpenChannel(0, 0x220), vornsimERR_REPLAY_FILE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vornsim: /nonexistent/trace.log:0: cannot open replay file: No such file or "
              "directory\n");
}

} // namespace
