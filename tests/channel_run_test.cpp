// Channel set-up of a capture, seen from the library's side: the calls the program makes,
// their arguments, and what it logs and returns when one of them fails.
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both channels deliver nothing and then fail their first read, so every capture ends.
const std::string bus = "channel 0 description \"Bench FD\"\n"
                        "channel 0 cap 0x80000\n"
                        "channel 0 cap_ex 1\n"
                        "channel 0 traffic script\n"
                        "channel 0 end -30\n"
                        "channel 1 description \"Bench classic\"\n"
                        "channel 1 cap 0\n"
                        "channel 1 cap_ex 0\n"
                        "channel 1 traffic script\n"
                        "channel 1 end -30\n";

// `tick_us`: the timer scale, 1000 unless the time stamps are in microseconds.
std::string on_bus(int handle = 0, bool silent = false, const std::string &tick_us = "1000") {
    // The lines stand in the order of the calls, because the trace is compared as one text: both
    // queues are flushed, then silent mode is set if asked for, then the timer scale, and bus on
    // comes last. They take the handle that the open returned, which need not equal the channel
    // number.
    std::string h = std::to_string(handle);
    return "vornFlushReceiveQueue(" + h + ") = 0\n" + "vornFlushTransmitQueue(" + h + ") = 0\n" +
           (silent ? "vornSetBusOutputControl(" + h + ", 1) = 0\n" : "") + "vornIoCtl(" + h +
           ", 6, " + tick_us + ", 4) = 0\n" + "vornBusOn(" + h + ") = 0\n";
}

// After bus on: the description, then the first read, which fails.
std::string reading(int channel = 0, int handle = 0) {
    // The description is asked for by channel number and the read is made by handle. The two
    // differ in the "a chosen handle" case, where channel 0 is read through handle 5.
    return "vornGetChannelData(" + std::to_string(channel) + ", 26, 256) = 0\n" + "vornReadWait(" +
           std::to_string(handle) + ", 1000) = -30\n";
}

// The whole log at level 2 of a capture whose set-up went well: the -30 comes from the `end -30`
// lines in `bus`, and nothing before the read logs an error or a warning.
const std::string read_failed = "[ERROR]: Error in reading CAN message. vornERR nr -30\n"
                                "[ERROR]: Capture ended with error"
                                "[ERROR]: Capturing encountered a problem\n";
// Follows the specific error in every failed set-up. The hand value is -1 whether the open itself
// failed or the channel was opened and closed again.
const std::string init_failed = "[ERROR]: Error in channel initilization. hand = -1\n";

// The tq values are sums of one fixed quantum and the segments: 1 + 6 + 5 + 4 = 16 for arbitration
// and 1 + 0 + 4 + 3 = 8 for data. Both phases carry prescaler 2. The text must keep ending in "0"
// and a line break, since the failure table cuts off those two characters to put another status
// there.
const std::string tq_call = "vornSetBusParamsFdTq(0, {tq=16, phase1=5, phase2=4, sjw=2, prop=6, "
                            "prescaler=2}, {tq=8, phase1=4, phase2=3, sjw=1, prop=0, "
                            "prescaler=2}) = 0\n";

struct setup_case {
    const char *what;
    // Comes after `bus`, so a case can add a line for a channel that is already described there,
    // as the handle case does.
    std::string config; // added to `bus`
    std::vector<std::string> arguments;
    // Compared as a whole, so an extra, missing or reordered library call fails the case. The test
    // itself puts the line for vornInitializeLibrary in front.
    std::string trace; // after vornInitializeLibrary, without error texts
    std::string log;   // at level 2: errors and warnings
};

void PrintTo(const setup_case &c, std::ostream *os) {
    *os << c.what;
}

// Plain CAN opens with 0x220 and CAN FD with 0x620, after a capability query that comes before the
// open. Without rate options the record's defaults are passed on: -2, or -1001 and -1005 for the
// two CAN FD phases. --canfd is decided first, so --advanced_bus_conf beside it changes nothing.
// In the corrected time-quanta case the data prop goes from 5 to 0 and the data prescaler from 3
// to the arbitration value 2, which leads to the same call as the case before, plus two warnings.
const setup_case setup_cases[] = {
    {"classic with the record's bit rate",
     "",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 0\n"
     "vornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n" +
         on_bus() + reading(),
     read_failed},
    {"a chosen bit rate, silent",
     "",
     {"--extcap-interface", "1", "--bitrate", "-4", "--silent"},
     "vornOpenChannel(1, 0x220) = 0\n"
     "vornSetBusParams(0, -4, 0, 0, 0, 0, 0) = 0\n" +
         on_bus(0, true) + reading(1),
     read_failed},
    {"explicit classic timing",
     "",
     {"--extcap-interface", "1", "--advanced_bus_conf", "--bitrate_advanced", "500000",
      "--tseg1_advanced", "13", "--tseg2_advanced", "2", "--sjw_advanced", "1",
      "--nr_sampling_points_advanced", "1"},
     "vornOpenChannel(1, 0x220) = 0\n"
     "vornSetBusParams(0, 500000, 13, 2, 1, 1, 0) = 0\n" +
         on_bus() + reading(1),
     read_failed},
    {"CAN FD with the record's rates",
     "",
     {"--extcap-interface", "0", "--canfd"},
     "vornGetChannelData(0, 1, 4) = 0\n"
     "vornOpenChannel(0, 0x620) = 0\n"
     "vornSetBusParams(0, -1001, 0, 0, 0, 0, 0) = 0\n"
     "vornSetBusParamsFd(0, -1005, 0, 0, 0) = 0\n" +
         on_bus() + reading(),
     read_failed},
    {"CAN FD decides before the classic advanced flag",
     "",
     {"--extcap-interface", "0", "--advanced_bus_conf", "--bitrate_advanced", "1", "--canfd",
      "--bitrate_arbitration_phase", "-1000", "--bitrate_data_phase", "-1007"},
     "vornGetChannelData(0, 1, 4) = 0\n"
     "vornOpenChannel(0, 0x620) = 0\n"
     "vornSetBusParams(0, -1000, 0, 0, 0, 0, 0) = 0\n"
     "vornSetBusParamsFd(0, -1007, 0, 0, 0) = 0\n" +
         on_bus() + reading(),
     read_failed},
    {"time quanta, a blank data prescaler takes the arbitration one silently", "",
     with({"--extcap-interface", "0"}, time_quanta_arguments()),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\n" + tq_call + on_bus() +
         reading(),
     read_failed},
    {"time quanta, the data prop and prescaler corrected", "",
     with({"--extcap-interface", "0"},
          with(time_quanta_arguments(),
               {"--prop_data_advanced", "5", "--prescaler_data_advanced", "3"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\n" + tq_call + on_bus() +
         reading(),
     "[WARNING]: prop for data phase needs to be 0, it has been changed to 0 was 5. Check vorn "
     "documentation for more information.\n"
     "[WARNING]: prescaler for data phase needs to be equal to arbitration prescaler, it has been "
     "changed to arbitration prescaler was 3. Check vorn documentation for more information.\n" +
         read_failed},
    {"the advanced CAN FD flag without CAN FD is ignored",
     "",
     {"--extcap-interface", "0", "--advanced_bus_conf_canfd", "--bitrate", "-1"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -1, 0, 0, 0, 0, 0) = 0\n" + on_bus() +
         reading(),
     read_failed},
    {"microsecond time stamps set a tick of 1 us",
     "",
     {"--extcap-interface", "0", "--timestamp_resolution", "6", "--silent"},
     "vornOpenChannel(0, 0x220) = 0\n"
     "vornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n" +
         on_bus(0, true, "1") + reading(),
     read_failed},
    {"a chosen handle",
     "channel 0 handle 5\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 5\nvornSetBusParams(5, -2, 0, 0, 0, 0, 0) = 0\n" + on_bus(5) +
         reading(0, 5),
     read_failed},
};

// ScenarioTest already brings the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class Setup : public ScenarioTest, public ::testing::WithParamInterface<setup_case> {};

TEST_P(Setup, CallsAndLog) {
    const setup_case &c = GetParam();
    auto r = run(bus + c.config, with({"--capture", "--fifo", "@FIFO"}, c.arguments), 2);
    // A set-up that works ends in 255 too, since the scripted first read fails. The status cannot
    // tell the two outcomes apart; the trace and the log do.
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(trace_without_error_texts(r.trace), "vornInitializeLibrary() = 0\n" + c.trace);
    EXPECT_EQ(r.log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Channels, Setup, ::testing::ValuesIn(setup_cases));

TEST_F(ScenarioTest, TheSetUpLogsWhatItDoesAtDebug) {
    auto r = run(bus, {"--capture", "--extcap-interface", "0", "--fifo", "@FIFO"}, 3);
    // The path that run puts in place of @FIFO. The log names this real path, so the expected text
    // has to be put together at run time.
    std::string fifo = path("capture.pcapng");
    // Level 3 shows DEBUG lines but no INFO lines; those appear at level 4, as in
    // ACaptureWithoutFifoFailsToOpenItsStream. The order shows that the channel is opened before
    // the stream is set up, and that reading comes after both.
    EXPECT_EQ(r.log, "[DEBUG]: --capture = 1\n"
                     "[DEBUG]: --extcap-interface = 0\n"
                     "[DEBUG]: --fifo = " +
                         fifo +
                         "\n"
                         "[DEBUG]: Set bitrate: -2\n"
                         "[DEBUG]: Opened channel 0 - Bench FD (hnd=0x0)\n"
                         "[DEBUG]: End of pcapng fifo setup.\n" +
                         read_failed);
}

// The set-up stops at the first failure; a channel that was opened is closed again.
struct failure_case {
    const char *what;
    // A `fail` line makes the named library call return the given status, and `item 1 fail -5`
    // does so for one channel query. Cases with an empty text fail through their arguments
    // instead.
    std::string config;
    std::vector<std::string> arguments;
    // Ends with vornClose when the open succeeded. A refused CAN FD request stops at the
    // capability query, and a failed open returns no handle, so neither of those has a close.
    std::string trace; // from the open on
    std::string log;   // at level 2, before the driver's line
};

void PrintTo(const failure_case &c, std::ostream *os) {
    *os << c.what;
}

// The common form of a failed library call in the log. The label is not always the name of the
// call: explicit classic timing goes through vornSetBusParams but is reported as
// vornSetBusParamsTq, so a log can tell the two uses apart.
std::string failed(const std::string &label, int status) {
    return "[ERROR]: " + label + ": failed, stat=" + std::to_string(status) + " (" +
           library_text(status) + ")\n";
}

// Shared by the timing errors, which come from the program's own checks and therefore carry no
// library status.
const std::string tq_message_tail = " Check vorn documentation for more information.\n";

// The timing checks run after the open, so their traces hold an open and a close but no timing
// call. The arbitration tq, 1 + prop + phase1 + phase2, must exceed 3: all zeros give 1, and 0, 1
// and 1 give 3. Prop 2147483647 with phases 1 and 4 sums to 2147483653, which wraps to
// -2147483643. The data tq leaves prop out, so phases 1 and 1 give 3 even with prop 9. An sjw of 3
// is above the smaller of phases 4 and 2, and one of 4 above that of 4 and 3.
const failure_case failure_cases[] = {
    {"CAN FD on a classic channel",
     "",
     {"--extcap-interface", "1", "--canfd"},
     "vornGetChannelData(1, 1, 4) = 0\n",
     "[ERROR]: The interface does not support canFD so it can't be enabled. Interface 1"},
    {"CAN FD when the capability query fails",
     "channel 0 item 1 fail -5\n",
     {"--extcap-interface", "0", "--canfd"},
     "vornGetChannelData(0, 1, 4) = -5\n",
     failed("vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP)", -5) +
         "[ERROR]: The interface does not support canFD so it can't be enabled. Interface 0"},
    {"the open",
     "fail vornOpenChannel -3\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = -3\n",
     "[ERROR]: vornOpenChannel failed on channel 0, stat=-3\n"},
    {"the bit rate",
     "fail vornSetBusParams -41\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -2, 0, 0, 0, 0, 0) = -41\n"
     "vornClose(0) = 0\n",
     failed("vornSetBusParams", -41)},
    {"explicit classic timing reports under its own label",
     "fail vornSetBusParams -41\n",
     {"--extcap-interface", "1", "--advanced_bus_conf", "--bitrate_advanced", "250000",
      "--tseg1_advanced", "5", "--tseg2_advanced", "2", "--sjw_advanced", "1",
      "--nr_sampling_points_advanced", "3"},
     "vornOpenChannel(1, 0x220) = 0\nvornSetBusParams(0, 250000, 5, 2, 1, 3, 0) = -41\n"
     "vornClose(0) = 0\n",
     failed("vornSetBusParamsTq", -41)},
    {"the arbitration rate under CAN FD",
     "fail vornSetBusParams -42\n",
     {"--extcap-interface", "0", "--canfd"},
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\n"
     "vornSetBusParams(0, -1001, 0, 0, 0, 0, 0) = -42\nvornClose(0) = 0\n",
     failed("vornSetBusParams", -42)},
    {"the data rate",
     "fail vornSetBusParamsFd -43\n",
     {"--extcap-interface", "0", "--canfd"},
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\n"
     "vornSetBusParams(0, -1001, 0, 0, 0, 0, 0) = 0\n"
     "vornSetBusParamsFd(0, -1005, 0, 0, 0) = -43\nvornClose(0) = 0\n",
     failed("vornSetBusParamsFd", -43)},
    {"the time-quanta timing", "fail vornSetBusParamsFdTq -44\n",
     with({"--extcap-interface", "0"}, time_quanta_arguments()),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\n" +
         tq_call.substr(0, tq_call.size() - 2) + "-44\nvornClose(0) = 0\n",
     failed("vornSetBusParamsFdTq", -44)},
    {"the receive queue",
     "fail vornFlushReceiveQueue -45\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
     "vornFlushReceiveQueue(0) = -45\nvornClose(0) = 0\n",
     failed("vornFlushReceiveQueue", -45)},
    {"the transmit queue",
     "fail vornFlushTransmitQueue -46\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
     "vornFlushReceiveQueue(0) = 0\nvornFlushTransmitQueue(0) = -46\nvornClose(0) = 0\n",
     failed("vornFlushTransmitQueue", -46)},
    {"silent mode",
     "fail vornSetBusOutputControl -47\n",
     {"--extcap-interface", "0", "--silent"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
     "vornFlushReceiveQueue(0) = 0\nvornFlushTransmitQueue(0) = 0\n"
     "vornSetBusOutputControl(0, 1) = -47\nvornClose(0) = 0\n",
     failed("vornSetBusOutputControl", -47)},
    {"the timer scale",
     "fail vornIoCtl -48\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
     "vornFlushReceiveQueue(0) = 0\nvornFlushTransmitQueue(0) = 0\n"
     "vornIoCtl(0, 6, 1000, 4) = -48\nvornClose(0) = 0\n",
     failed("vornIoCtl(vornIOCTL_SET_TIMER_SCALE)", -48)},
    {"bus on",
     "fail vornBusOn -49\n",
     {"--extcap-interface", "0"},
     "vornOpenChannel(0, 0x220) = 0\nvornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
     "vornFlushReceiveQueue(0) = 0\nvornFlushTransmitQueue(0) = 0\n"
     "vornIoCtl(0, 6, 1000, 4) = 0\nvornBusOn(0) = -49\nvornClose(0) = 0\n",
     failed("vornBusOn", -49)},
    {"every time quantum left at 0",
     "",
     {"--extcap-interface", "0", "--canfd", "--advanced_bus_conf_canfd"},
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: tq for arbitration needs to be greater than 3 is 1." + tq_message_tail},
    {"an arbitration tq of 3", "",
     with({"--extcap-interface", "0"},
          with(time_quanta_arguments(),
               {"--prop_arbitration_advanced", "0", "--phase1_arbitration_advanced", "1",
                "--phase2_arbitration_advanced", "1", "--sjw_arbitration_advanced", "1"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: tq for arbitration needs to be greater than 3 is 3." + tq_message_tail},
    {"an arbitration tq that wraps past 2^31", "",
     with({"--extcap-interface", "0"},
          with(time_quanta_arguments(), {"--prop_arbitration_advanced", "2147483647",
                                         "--phase1_arbitration_advanced", "1"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: tq for arbitration needs to be greater than 3 is -2147483643." + tq_message_tail},
    {"an arbitration sjw above the smaller phase", "",
     with({"--extcap-interface", "0"},
          with(time_quanta_arguments(),
               {"--sjw_arbitration_advanced", "3", "--phase1_arbitration_advanced", "4",
                "--phase2_arbitration_advanced", "2"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: sjw for arbitration needs to be less than or equal to the smallest of phase1 and "
     "phase2 for arbitration." +
         tq_message_tail},
    {"an arbitration prescaler of 0", "",
     with({"--extcap-interface", "0"},
          with(time_quanta_arguments(), {"--prescaler_arbitration_advanced", "0"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: prescaler for arbitration needs to be greater or equal to 1." + tq_message_tail},
    {"a data tq of 3 (its prop does not count)", "",
     with({"--extcap-interface", "0"},
          with(time_quanta_arguments(),
               {"--phase1_data_advanced", "1", "--phase2_data_advanced", "1",
                "--prop_data_advanced", "9", "--sjw_data_advanced", "0"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: tq for data phase needs to be greater than 3 is 3." + tq_message_tail},
    {"a data sjw above the smaller phase", "",
     with({"--extcap-interface", "0"}, with(time_quanta_arguments(), {"--sjw_data_advanced", "4"})),
     "vornGetChannelData(0, 1, 4) = 0\nvornOpenChannel(0, 0x620) = 0\nvornClose(0) = 0\n",
     "[ERROR]: sjw for data phase needs to be less than or equal to the smallest of phase1 and "
     "phase2 for data phase." +
         tq_message_tail},
};

class SetupFailure : public ScenarioTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(SetupFailure, StopsLogsAndFails) {
    const failure_case &c = GetParam();
    auto r = run(bus + c.config, with({"--capture", "--fifo", "@FIFO"}, c.arguments), 2);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    // The trace has to end with the failing call or its close. A further set-up call after the
    // failure, or a read, would make the texts differ.
    EXPECT_EQ(trace_without_error_texts(r.trace), "vornInitializeLibrary() = 0\n" + c.trace);
    // The cause is logged first and the general line follows. Nothing about the capture comes
    // after it, unlike in read_failed, because the capture loop is not reached.
    EXPECT_EQ(r.log, c.log + init_failed);
    EXPECT_EQ(r.stream, "") << "no stream without a channel";
}

INSTANTIATE_TEST_SUITE_P(Channels, SetupFailure, ::testing::ValuesIn(failure_cases));

TEST_F(ScenarioTest, AFailedDescriptionAfterBusOnIsOnlyAWarning) {
    // Item 26 is the description query that `reading` expects after bus on. Level 3 is needed
    // here, because the DEBUG line about the opened channel is part of the check.
    auto r = run(bus + "channel 0 item 26 fail -9\n",
                 {"--capture", "--extcap-interface", "0", "--fifo", "@FIFO"}, 3);
    // The two spaces before the bracket are where the description would stand: it is empty after
    // the failed query, and the line is logged all the same.
    EXPECT_NE(r.log.find("[WARNING]: vornGetChannelData(DEVDESCR_ASCII): failed, stat=-9 (" +
                         library_text(-9) + ")\n[DEBUG]: Opened channel 0 -  (hnd=0x0)\n"),
              std::string::npos)
        << r.log;
    // The read shows that the capture carried on after the warning with the handle it had.
    EXPECT_NE(r.trace.find("vornReadWait(0, 1000) = -30\n"), std::string::npos);
}

TEST_F(ScenarioTest, ACaptureWithoutInterfaceOpensChannelMinusOne) {
    // Without --extcap-interface the channel keeps its default of -1, and that value goes to the
    // library, which refuses it. The check leaves the status open and asks only for a negative
    // number.
    auto r = run(bus, {"--capture", "--fifo", "@FIFO"}, 1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_NE(r.trace.find("vornOpenChannel(-1, 0x220) = -"), std::string::npos) << r.trace;
    // rfind with position 0 can match at the start alone, so this is a prefix test: the failed
    // open must be the first thing logged, and the status after the minus sign is left open.
    EXPECT_EQ(r.log.rfind("[ERROR]: vornOpenChannel failed on channel -1, stat=-", 0), 0u) << r.log;
}

TEST_F(ScenarioTest, ACaptureWithoutFifoFailsToOpenItsStream) {
    // Level 4 adds the INFO lines, which show how far the capture came. The empty name in "on pipe
    // ." is the default of the fifo field.
    auto r = run(bus, {"--capture", "--extcap-interface", "1"}, 4);
    EXPECT_EQ(r.run.status, 255);
    // The handle is reported before the stream is opened, so this failure happens with the channel
    // already set up. It ends with the same last line as a failed read.
    EXPECT_NE(r.log.find("[INFO]: Starting capture on pipe .\n"
                         "[INFO]: Capture started using hnd=0x0\n"
                         "[INFO]: Listening on channel 1.\n"
                         "[ERROR]: Creation of pipe failed.\n"
                         "[ERROR]: Setup fifo failed.\n"
                         "[ERROR]: Capturing encountered a problem\n"),
              std::string::npos)
        << r.log;
    // No read may be made while there is no stream to write to.
    EXPECT_EQ(r.trace.find("vornReadWait"), std::string::npos);
}

} // namespace
