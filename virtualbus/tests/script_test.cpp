// Scripted reads: frames, timeouts and statuses returned in order, then the end.
#include "vornsim_test_support.h"

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;

// duration_cast cuts off the fraction, so 59.9 ms counts as 59. That is why a full wait of 60 ms
// is checked below against 59.
int64_t elapsed_ms(clock_type::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

// Each script line answers one or more reads in file order. Channel 1's script mixes successes and
// failures, so each read below has to match the next line of the script and not merely some line.
TEST(Script, ReadsReturnTheScriptedResultsInOrder) {
    ASSERT_EQ(init_with("channel 1 traffic script\n"
                        "channel 1 frame 0x123 0x4 2 5000 aabb\n"
                        "channel 1 timeout 2\n"
                        "channel 1 frame 0x1fffffff 0x30004 64 0x100000005 " +
                        std::string(128, 'f') +
                        "\n"
                        "channel 1 status -1234\n"
                        "channel 1 frame -1 0xffffffff 0xffffffff 18446744073709551615\n"
                        "channel 1 timeout\n"
                        "channel 1 frame 0x7ff 0x1 8 7\n"
                        "channel 1 end -99\n"),
              0);
    const vornHandle h = open_on_bus(1, false);
    const auto start = clock_type::now();

    read_result r = read_frame(h, 1000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.id, 0x123);
    EXPECT_EQ(r.flags, 0x4u);
    EXPECT_EQ(r.dlc, 2u);
    EXPECT_EQ(r.time, 5000u) << "scripted times are returned as they are";
    // Value-initialized to zeros, so only the two scripted bytes need setting. Comparing the whole
    // array also covers the 62 bytes beyond the reported length of 2.
    std::array<uint8_t, 64> expected{};
    expected[0] = 0xaa;
    expected[1] = 0xbb;
    EXPECT_EQ(r.data, expected) << "all 64 bytes written, the rest zero";

    // The one line "timeout 2" stands for two reads, this one and the next. The bare "timeout"
    // further down answers a single read.
    EXPECT_EQ(read_frame(h, 1000).status, vornERR_NOMSG);
    EXPECT_EQ(read_frame(h, 1000).status, vornERR_NOMSG);

    // The payload is 128 hex digits, two to a byte, which fills all 64 bytes with 0xff.
    r = read_frame(h, 1000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.id, 0x1fffffff);
    EXPECT_EQ(r.flags, 0x30004u);
    EXPECT_EQ(r.dlc, 64u);
    EXPECT_EQ(r.time, 0x100000005u) << "a time beyond 32 bits";
    expected.fill(0xff);
    EXPECT_EQ(r.data, expected);

    // A status line may hold a number of the scenario's own choosing. The id still has the
    // 0x5a5a5a5a it held before the call, so nothing was written to it.
    r = read_frame(h, 1000);
    EXPECT_EQ(r.status, -1234);
    EXPECT_EQ(r.id, 0x5a5a5a5a) << "a failed read leaves the outputs alone";

    // The largest values each field can take come back with status 0, so an id of -1 does not mean
    // a failed read. The scripted time 18446744073709551615 is 2^64 - 1.
    r = read_frame(h, 1000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.id, -1);
    EXPECT_EQ(r.flags, 0xffffffffu);
    EXPECT_EQ(r.dlc, 0xffffffffu) << "any reported length, though only 64 bytes are written";
    EXPECT_EQ(r.time, UINT64_MAX);

    EXPECT_EQ(read_frame(h, 1000).status, vornERR_NOMSG);
    // Time 7 comes after a far larger time: scripted times need not rise from one frame to the
    // next.
    r = read_frame(h, 1000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.flags, 0x1u);
    EXPECT_EQ(r.time, 7u);

    EXPECT_EQ(read_frame(h, 1000).status, -99);
    EXPECT_EQ(read_frame(h, 1000).status, -99) << "every read after the script";
    // Each read allows 1000 ms, so a single one of the three timeouts spending its wait would
    // already push the total past 900.
    EXPECT_LT(elapsed_ms(start), 900) << "scripted timeouts do not spend the wait";
}

TEST(Script, AUsedUpScriptWithoutEndIsAQuietBus) {
    ASSERT_EQ(init_with("channel 0 traffic script\nchannel 0 frame 1 0 0 0\n"), 0);
    const vornHandle h = open_on_bus(0, true);
    EXPECT_EQ(read_frame(h, 0).status, 0);
    // Started after the one scripted frame has been read, so only the read that finds the script
    // used up is measured.
    const auto start = clock_type::now();
    EXPECT_EQ(read_frame(h, 60).status, vornERR_NOMSG);
    EXPECT_GE(elapsed_ms(start), 59) << "the whole wait is spent";
}

TEST(Script, AnEmptyScriptWithEndFailsAtOnce) {
    // The end status -2 equals vornERR_NOMSG, so the status alone cannot tell this from a quiet
    // bus. Only the elapsed time can: a quiet bus would hold the read for the full 5000 ms, well
    // past the limit of 2500.
    ASSERT_EQ(init_with("channel 0 traffic script\nchannel 0 end -2\n"), 0);
    const vornHandle h = open_on_bus(0, false);
    const auto start = clock_type::now();
    EXPECT_EQ(read_frame(h, 5000).status, vornERR_NOMSG);
    EXPECT_LT(elapsed_ms(start), 2500);
}

TEST(Script, GoesOnWhereItWasAfterReopening) {
    // The place in the script belongs to the channel and not to the handle: frame 1 is read
    // through the first handle, frame 2 and the end status through the second.
    ASSERT_EQ(init_with("channel 1 traffic script\n"
                        "channel 1 frame 1 0 0 0\n"
                        "channel 1 frame 2 0 0 0\n"
                        "channel 1 end -50\n"),
              0);
    vornHandle h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h).id, 1);
    // The channel has to be closed first, because opening one that is still open is refused.
    ASSERT_EQ(vornClose(h), 0);
    h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h).id, 2);
    EXPECT_EQ(read_frame(h).status, -50);
}

TEST(Script, EachChannelHasItsOwnScript) {
    // The lines of the two channels are interleaved on purpose. Each channel picks out its own
    // lines in file order, and channel 1 is read first to show that its reads do not use up
    // channel 0's frames.
    ASSERT_EQ(init_with("channel 0 traffic script\n"
                        "channel 1 traffic script\n"
                        "channel 0 frame 0x10 0 0 0\n"
                        "channel 1 frame 0x20 0 0 0\n"
                        "channel 0 frame 0x11 0 0 0\n"
                        "channel 1 end -7\n"),
              0);
    const vornHandle h0 = open_on_bus(0, false);
    const vornHandle h1 = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h1).id, 0x20);
    EXPECT_EQ(read_frame(h0).id, 0x10);
    EXPECT_EQ(read_frame(h0).id, 0x11);
    EXPECT_EQ(read_frame(h1).status, -7);
}

TEST(FailRules, EveryCallOrTheNthCall) {
    // A rule with "call n" fails that one call and lets the others through; a rule without it
    // fails every call. The calls below are counted per function, so their order and number must
    // match these rules.
    ASSERT_EQ(init_with("fail vornBusOn -101 call 2\n"
                        "fail vornSetBusOutputControl -102\n"
                        "fail vornReadWait -2 call 1\n"
                        "fail vornTranslateBaud -103 call 3\n"
                        "fail vornReadStatus -106 call 2\n"
                        "fail vornReadErrorCounters -107\n"
                        "fail vornRequestChipStatus 0\n"),
              0);
    const vornHandle h = vornOpenChannel(0, 0x220);
    EXPECT_EQ(vornSetBusOutputControl(h, 1), -102);
    EXPECT_EQ(vornSetBusOutputControl(h, 1), -102);
    EXPECT_EQ(vornBusOn(h), 0);
    EXPECT_EQ(vornBusOn(h), -101);
    EXPECT_EQ(vornBusOn(h), 0);
    // The rule's -2 is the same status as a timeout, and it answers the first read whatever the
    // traffic.
    EXPECT_EQ(read_frame(h, 1000).status, vornERR_NOMSG);
    int64_t freq = -2;
    uint32_t a, b, c, d;
    EXPECT_EQ(vornTranslateBaud(nullptr, &a, &b, &c, &d, nullptr), vornsimERR_NULL_POINTER)
        << "call 1 counts though it was refused";
    EXPECT_EQ(vornTranslateBaud(&freq, &a, &b, &c, &d, nullptr), 0);
    // The second call turned freq from -2 into 500000, which is no preset and would by itself be
    // refused with -9. Getting -103 shows that the rule answers before the argument is looked at.
    EXPECT_EQ(vornTranslateBaud(&freq, &a, &b, &c, &d, nullptr), -103);
    EXPECT_EQ(freq, 500000) << "a failed call does nothing";
    uint64_t status = 0;
    EXPECT_EQ(vornReadStatus(h, &status), 0);
    EXPECT_EQ(status & ~uint64_t(0x20), 0x8u) << "error active, frames waiting or not";
    // A marker value: if it is still 77 after the failing call, the output was not written.
    status = 77;
    EXPECT_EQ(vornReadStatus(h, &status), -106);
    EXPECT_EQ(status, 77u);
    EXPECT_EQ(vornReadErrorCounters(h, &a, &b, &c), -107);
    // Without the rule, handle -5 would give -4. A rule with status 0 therefore turns a bad call
    // into a successful one.
    EXPECT_EQ(vornRequestChipStatus(-5), 0) << "a rule's status comes before the handle's check";
}

TEST(FailRules, CountsRestartWithEachInitialization) {
    const std::string config = "fail vornOpenChannel -104 call 1\n";
    ASSERT_EQ(init_with(config), 0);
    EXPECT_EQ(vornOpenChannel(0, 0x220), -104);
    // The open that failed by rule did not take the channel, otherwise this one would be refused
    // as a second open.
    EXPECT_EQ(vornOpenChannel(0, 0x220), 0);
    ASSERT_EQ(init_with(config), 0);
    EXPECT_EQ(vornOpenChannel(0, 0x220), -104);
}

// vornInitializeLibrary counts its calls over the whole process, so this runs in a process
// of its own ("threadsafe" death tests start the test binary afresh).
TEST(FailRules, InitializationCountsCallsOfTheWholeProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process can hand back only its exit code, so the three results are folded into it:
    // 0 if just the second initialization failed with -105, otherwise 1.
    EXPECT_EXIT(
        {
            const std::string config = "fail vornInitializeLibrary -105 call 2\n";
            const int first = init_with(config);
            const int second = init_with(config);
            const int third = init_with(config);
            std::exit(first == 0 && second == -105 && third == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
