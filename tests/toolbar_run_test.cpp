// The interface toolbar through its control pipes, with a test harness in the window's
// place (support/window.h): the bus figures of a paced replay, the status message, an error
// dialog for every failure, the Log window's lines, the Reset button, and a window that
// closes its pipe.
#include "support/pcapng_reader.h"
#include "support/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

enum { STATUSBAR = 6, ERROR_DIALOG = 9, SET = 1, ADD = 2, BUS = 0, LOG = 2 };

// A candump log of `frames` frames 1 ms apart: 0x123 with 00 11 22 33 44 55 66 77, and an
// error frame in place of every `error_every`th (0: none).
std::string replay_log(int frames, int error_every = 0) {
    std::string log;
    char line[96];
    for (int k = 0; k < frames; k++) {
        const bool error = error_every > 0 && k % error_every == 0;
        snprintf(line, sizeof line, "(%d.%06d) can0 %s\n", 1700000000 + k / 1000, (k % 1000) * 1000,
                 error ? "20000080#0000080000000000" : "123#0011223344556677");
        log += line;
    }
    return log;
}

const std::string script_ends = "channel 0 traffic script\nchannel 0 end -28\n";

class Toolbar : public WindowTest {};

// The library the capture runs against, and what the bus figures end with on a healthy bus.
struct library_case {
    const char *what;
    const char *folder;
    std::string health; // after the figures
};

const library_case libraries[] = {
    {"without_the_health_calls", WITHOUT_HEALTH_LIBRARY_DIR, ""},
    {"with_them", VORNSIM_LIBRARY_DIR, " | error active, TEC 0, REC 0"},
};

class ToolbarOnEachLibrary : public WindowTest,
                             public ::testing::WithParamInterface<library_case> {};

// 1000 classic frames a second of 113 bits each (worked out in bus_statistics_test.cpp) at
// 500 kbit/s: 113,000 bits, 22.6 % of the second. A library that reports the controller's
// state adds it, from the first figures on. The window stops the capture after three
// seconds of replay and two quiet ones.
TEST_P(ToolbarOnEachLibrary, APacedReplayShowsItsLoadAndFrameRateEachSecond) {
    library_dir = GetParam().folder;
    write_file(path("replay.log"), replay_log(3000));
    window_plan plan;
    plan.stop_after_figures = 5;
    auto r = capture("channel 0 traffic replay \"replay.log\"\n", {}, plan, 60000);
    EXPECT_FALSE(r.run.timed_out); // a capture never ends on its own, but when stopped
    EXPECT_EQ(r.run.err, "");
    r.messages.resize(r.messages_when_stopped); // what follows is the stop's
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages[0].command, STATUSBAR);
    EXPECT_EQ(r.messages[0].payload,
              "Channel 0 on the bus: classic CAN at 500 kbit/s, normal mode");
    const std::vector<std::string> figures = payloads(r, SET, BUS);
    const std::string full =
        "Load 22.6 % | 1000 frames/s | error frames 0/s, 0 in all" + GetParam().health;
    const std::string quiet =
        "Load 0.0 % | 0 frames/s | error frames 0/s, 0 in all" + GetParam().health;
    ASSERT_GE(figures.size(), 5u);
    for (size_t i = 0; i < figures.size(); i++)
        EXPECT_EQ(figures[i], i < 3 ? full : quiet) << i;
    // Nothing else: no dialog, no log line at the default level.
    EXPECT_EQ(r.messages.size(), 1 + figures.size());
}

INSTANTIATE_TEST_SUITE_P(Libraries, ToolbarOnEachLibrary, ::testing::ValuesIn(libraries),
                         [](const ::testing::TestParamInfo<library_case> &info) {
                             return std::string(info.param.what);
                         });

// A frame that tells of frames lost before it: the figures say how often, after the state
// where the library reports one.
TEST_P(ToolbarOnEachLibrary, SaysHowOftenFramesWereLost) {
    library_dir = GetParam().folder;
    window_plan plan;
    plan.stop_after_figures = 1;
    auto r = capture("channel 0 traffic script\nchannel 0 frame 0x1 0 0 0\n"
                     "channel 0 frame 0x2 0x400 0 10\n",
                     {}, plan, 60000);
    EXPECT_FALSE(r.run.timed_out);
    const std::vector<std::string> figures = payloads(r, SET, BUS);
    ASSERT_FALSE(figures.empty());
    const std::string lost = GetParam().health.empty() ? " | lost 1 time" : ", lost 1 time";
    EXPECT_EQ(figures[0],
              "Load 0.0 % | 2 frames/s | error frames 0/s, 0 in all" + GetParam().health + lost);
}

// Each figure comes as its second of bus time closes. Never earlier: the virtual bus replays
// in real time, so figure k comes at least k seconds after the start. Never later than the
// look after it (every 100 ms of bus time): the program writes the frames of more than 200
// ms into the next second after the figure, so the window never reads one of them in a
// round before the one that brings the figure. Neither bound rests on how fast the window
// reads.
TEST_F(Toolbar, TheFiguresComeOncePerSecond) {
    write_file(path("replay.log"), replay_log(1000));
    window_plan plan;
    plan.stop_after_figures = 4;
    auto r = capture("channel 0 traffic replay \"replay.log\" loop\n", {}, plan, 60000);
    EXPECT_FALSE(r.run.timed_out);
    std::string error;
    const std::vector<pcapng_block> blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_GT(blocks.size(), 2u) << error;
    const uint64_t first = blocks[2].timestamp(); // in ms: bus time 0
    size_t k = 0;
    for (const window_message &m : r.messages) {
        if (m.control != BUS || m.command != SET)
            continue;
        k++;
        EXPECT_GE(m.at_ms, 1000 * k) << "figure " << k << " came before its second was over";
        uint64_t latest = 0; // of the frames read in earlier rounds, in ms of bus time
        for (const pcapng_block &b : blocks)
            if (b.type == PCAPNG_EPB && b.offset + b.total_length <= m.stream_before)
                latest = std::max(latest, b.timestamp() - first);
        EXPECT_LT(latest, 1000 * k + 200)
            << "figure " << k << " came after frames of second " << k + 1;
    }
    EXPECT_GE(k, 4u);
}

// A node alone on the bus, its frames unacknowledged 100 times a second: the counter rises
// by 8 each time to error passive with TEC 128, where it stays. Each change is a status-bar
// message, and the figures end with the state. The error frames the program writes for the
// changes were never on the bus: the figures count the library's alone, second by second.
TEST_F(Toolbar, APassiveBusShowsItsStateAndCountsOnlyTheErrorFramesOnTheWire) {
    window_plan plan;
    plan.stop_after_figures = 3;
    auto r = capture("channel 0 sends 100 unacknowledged\n", {}, plan, 60000);
    EXPECT_FALSE(r.run.timed_out);
    r.messages.resize(r.messages_when_stopped); // what follows is the stop's
    EXPECT_EQ(
        payloads(r, STATUSBAR),
        (std::vector<std::string>{"Channel 0 on the bus: classic CAN at 500 kbit/s, normal mode",
                                  "Channel 0: error warning, TEC 96, REC 0",
                                  "Channel 0: error passive, TEC 128, REC 0"}));
    const std::vector<std::string> figures = payloads(r, SET, BUS);
    ASSERT_GE(figures.size(), 2u);
    std::string error;
    std::vector<pcapng_block> blocks;
    for (const pcapng_block &block : read_pcapng_blocks(r.stream, &error))
        if (block.type == PCAPNG_EPB)
            blocks.push_back(block);
    ASSERT_FALSE(blocks.empty()) << error;
    std::vector<int> library_errors(figures.size(), 0), own_errors(figures.size(), 0);
    for (const pcapng_block &block : blocks) {
        const size_t second = (block.timestamp() - blocks[0].timestamp()) / 1000;
        const auto byte = [&](size_t at) { return static_cast<uint8_t>(block.packet_data[at]); };
        if (second >= figures.size() || !(byte(0) & 0x20))
            continue;
        const bool has_classes = (byte(1) & 0x1f) != 0 || byte(2) != 0 || byte(3) != 0;
        (has_classes ? own_errors : library_errors)[second]++;
    }
    EXPECT_EQ(own_errors[0], 2) << "warning and error passive";
    for (size_t i = 0; i < figures.size(); i++) {
        SCOPED_TRACE(figures[i]);
        EXPECT_NE(figures[i].find("| error frames " + std::to_string(library_errors[i]) + "/s,"),
                  std::string::npos);
        EXPECT_EQ(figures[i].substr(figures[i].rfind(" | ")), " | error passive, TEC 128, REC 0");
    }
}

struct status_case {
    const char *what;
    std::vector<std::string> arguments;
    std::string status;
};

void PrintTo(const status_case &c, std::ostream *os) {
    *os << c.what;
}

const status_case status_cases[] = {
    {"the defaults", {}, "Channel 0 on the bus: classic CAN at 500 kbit/s, normal mode"},
    {"CAN FD, silent",
     {"--canfd", "--silent", "--bitrate_data_phase", "-1003"},
     "Channel 0 on the bus: CAN FD at 1000 kbit/s, data phase 4000 kbit/s, silent mode"},
    {"a preset and a capture filter",
     {"--bitrate", "-3", "--extcap-capture-filter", "123:7FF"},
     "Channel 0 on the bus: classic CAN at 250 kbit/s, normal mode, capture filter \"123:7FF\""},
    {"explicit classic timing",
     {"--advanced_bus_conf", "--bitrate_advanced", "83333", "--tseg1_advanced", "13",
      "--tseg2_advanced", "2", "--sjw_advanced", "1", "--nr_sampling_points_advanced", "1"},
     "Channel 0 on the bus: classic CAN at 83333 bit/s, normal mode"},
    {"time quanta", time_quanta_arguments(),
     "Channel 0 on the bus: CAN FD, bit timing in time quanta, normal mode"},
};

class Status : public WindowTest, public ::testing::WithParamInterface<status_case> {};

TEST_P(Status, SaysWhatRunsWhenTheChannelGoesOnTheBus) {
    auto r = capture(script_ends, GetParam().arguments);
    const std::vector<std::string> status = payloads(r, STATUSBAR);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Settings, Status, ::testing::ValuesIn(status_cases));

struct failure_case {
    const char *what;
    std::string config;
    std::vector<std::string> arguments;
    std::string dialog;
    bool stream_opened; // the failure came once the capture had written its headers
};

void PrintTo(const failure_case &c, std::ostream *os) {
    *os << c.what;
}

std::string failed_call(const std::string &label, int status) {
    return "The capture failed: " + label + ": failed, stat=" + std::to_string(status) + " (" +
           library_text(status) + ")";
}

const std::vector<failure_case> &failure_cases() {
    static const std::vector<failure_case> cases = {
        {"a channel already open",
         "fail vornOpenChannel -25\n",
         {},
         "The capture failed: vornOpenChannel failed on channel 0, stat=-25",
         false},
        {"a refused bit rate",
         "fail vornSetBusParams -9\n",
         {},
         failed_call("vornSetBusParams", -9),
         false},
        {"a refused data phase",
         "fail vornSetBusParamsFd -10\n",
         {"--canfd"},
         failed_call("vornSetBusParamsFd", -10),
         false},
        {"refused time quanta", "fail vornSetBusParamsFdTq -15\n", time_quanta_arguments(),
         failed_call("vornSetBusParamsFdTq", -15), false},
        {"a failed receive flush",
         "fail vornFlushReceiveQueue -4\n",
         {},
         failed_call("vornFlushReceiveQueue", -4),
         false},
        {"a failed transmit flush",
         "fail vornFlushTransmitQueue -4\n",
         {},
         failed_call("vornFlushTransmitQueue", -4),
         false},
        {"a refused silent mode",
         "fail vornSetBusOutputControl -23\n",
         {"--silent"},
         failed_call("vornSetBusOutputControl", -23),
         false},
        {"a refused timer scale",
         "fail vornIoCtl -22\n",
         {},
         failed_call("vornIoCtl(vornIOCTL_SET_TIMER_SCALE)", -22),
         false},
        {"a refused bus on", "fail vornBusOn -19\n", {}, failed_call("vornBusOn", -19), false},
        {"a channel without CAN FD",
         "channel 0 cap 0\n",
         {"--canfd"},
         "The capture failed: The interface does not support canFD so it can't be enabled. "
         "Interface 0",
         false},
        {"a refused option",
         "",
         {"--bitrate", "5"},
         "The capture failed: Parameter 5 not in range for argument --bitrate",
         false},
        {"an invalid capture filter",
         "",
         {"--extcap-capture-filter", "12G"},
         "The capture failed: Invalid capture filter: ",
         false},
        {"a read error mid-capture",
         "channel 0 traffic script\nchannel 0 frame 0x123 0 2 5 aabb\nchannel 0 status -1234\n",
         {},
         "The capture failed: reading channel 0 failed, stat=-1234 (" + library_text(-1234) +
             "): the adapter may have been unplugged",
         true},
        {"an adapter gone mid-capture, on another channel",
         "channels 3\nchannel 2 traffic script\nchannel 2 frame 0x123 0 2 5 aabb\n"
         "channel 2 status -3\n",
         {"--extcap-interface", "2"},
         "The capture failed: reading channel 2 failed, stat=-3 (" + library_text(-3) +
             "): the adapter may have been unplugged",
         true},
    };
    return cases;
}

class Failure : public WindowTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(Failure, ShowsItsReasonInAnErrorDialog) {
    const failure_case &c = GetParam();
    auto r = capture(c.config, c.arguments);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.err, ""); // standard error stays as it is
    const std::vector<std::string> dialogs = payloads(r, ERROR_DIALOG);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].substr(0, c.dialog.size()), c.dialog);
    if (c.stream_opened) {
        EXPECT_EQ(dialogs[0], c.dialog);
    }
    EXPECT_EQ(r.messages.back().command, ERROR_DIALOG); // the last word, before the pipes close
    // A capture that failed before it began still ends as a capture: the window keeps the
    // toolbar's pipes of one whose stream ended before its header blocks, and gives the next
    // capture no toolbar.
    std::string error;
    std::vector<uint32_t> types;
    for (const pcapng_block &block : read_pcapng_blocks(r.stream, &error))
        types.push_back(block.type);
    EXPECT_EQ(error, "");
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], PCAPNG_SHB);
    EXPECT_EQ(types[1], PCAPNG_IDB);
    if (!c.stream_opened) {
        EXPECT_EQ(types.size(), 2u); // no packet
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, Failure, ::testing::ValuesIn(failure_cases()));

TEST_F(Toolbar, TheLogWindowGetsTheLinesAtTheDefaultLevelWithoutALogFile) {
    auto r = capture(script_ends + "channel 0 item 26 fail -6\n", {});
    // The window closes with the error dialog: the lines up to the failure.
    EXPECT_EQ(
        payloads(r, ADD, LOG),
        (std::vector<std::string>{"[WARNING]: vornGetChannelData(DEVDESCR_ASCII): failed, "
                                  "stat=-6 (" +
                                      library_text(-6) + ")\n",
                                  "[ERROR]: Error in reading CAN message. vornERR nr -28\n"}));
}

TEST_F(Toolbar, TheLogWindowGetsTheLinesOfTheLogFile) {
    auto r = capture(script_ends, {}, {}, 10000, 4);
    std::string window;
    for (const std::string &line : payloads(r, ADD, LOG))
        window += line;
    // The window opens after the argument parser and closes with the error dialog: the lines
    // between, as the file has them.
    const size_t at = r.log.find(window);
    ASSERT_NE(at, std::string::npos) << r.log << "\n---\n" << window;
    EXPECT_EQ(r.log.substr(at + window.size()),
              "[ERROR]: Capture ended with error[ERROR]: Capturing encountered a problem\n");
    EXPECT_NE(window.find("[DEBUG]: Opened channel 0 - "), std::string::npos) << window;
    EXPECT_NE(window.find("[INFO]: Capture started using hnd=0x0\n"), std::string::npos) << window;
}

// What the window writes on control-in just before it presses Reset.
struct reset_case {
    const char *what;
    std::string before;
};

void PrintTo(const reset_case &c, std::ostream *os) {
    *os << c.what;
}

const reset_case reset_cases[] = {
    {"a press alone", ""},
    {"a press after a header whose length no window sends", "T\xff\xff\xff"s},
    {"a press after a message as long as any the window sends",
     "T\x01\0\x01\0\1"s + std::string(65535, 'T')},
};

class ResetPress : public WindowTest, public ::testing::WithParamInterface<reset_case> {};

// 100 error frames a second without end; Reset pressed once two seconds were shown, the
// capture stopped four seconds later. The run ends when the window has seen what it needs,
// not at a deadline that a busy machine could miss.
TEST_P(ResetPress, CountsTheErrorFramesFromZeroAgain) {
    write_file(path("replay.log"), replay_log(1000, 10));
    window_plan plan;
    plan.press_reset_after_figures = 2;
    plan.before_reset = GetParam().before;
    plan.stop_after_figures = 6;
    auto r = capture("channel 0 traffic replay \"replay.log\" loop\n", {}, plan, 60000);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.signal, SIGPIPE); // the window stopped reading
    std::vector<long> totals;
    for (const std::string &figures : payloads(r, SET, BUS)) {
        std::smatch match;
        ASSERT_TRUE(
            std::regex_search(figures, match, std::regex("error frames 100/s, (\\d+) in all")))
            << figures;
        totals.push_back(std::stol(match[1]));
    }
    ASSERT_GE(totals.size(), 6u);
    ASSERT_GE(r.figures_before_reset, 2);
    const size_t pressed = size_t(r.figures_before_reset);
    // Until the press reaches the program, each second adds its 100 to the count...
    size_t counted = 0;
    while (counted < totals.size() && totals[counted] == 100 * long(counted + 1))
        counted++;
    EXPECT_GE(counted, pressed);
    // ... then the count starts again from 0: the second of the press holds at most its own
    // 100, and each second after it adds 100.
    ASSERT_LT(counted, totals.size()) << "the Reset press was lost";
    EXPECT_LE(totals[counted], 100);
    for (size_t i = counted + 1; i < totals.size(); i++)
        EXPECT_EQ(totals[i], totals[i - 1] + 100) << i;
    std::cout << "[ reset ] " << GetParam().what << ": counted from 0 in figure " << counted + 1
              << ", the press came after figure " << pressed << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ResetPress, ::testing::ValuesIn(reset_cases));

// A window that reads nothing: the pipe fills with a log line per frame, and the capture
// goes on without waiting, dropping what does not fit.
TEST_F(Toolbar, AFullPipeNeverHoldsUpTheCapture) {
    window_plan plan;
    plan.read_control_out = false;
    auto r = capture("channel 0 traffic flood 20000 classic\n", {}, plan, 20000, 4);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.status, 255); // the flood's end
    std::string error;
    size_t packets = 0;
    for (const pcapng_block &block : read_pcapng_blocks(r.stream, &error))
        packets += block.type == PCAPNG_EPB;
    EXPECT_EQ(packets, 20000u);
    EXPECT_EQ(error, "");
}

// The window closes its end of control-out after the first figure and reads the stream on:
// the capture goes on through the writes of the next figures, which fail (SIGPIPE held
// back), until the window stops it 3 s of bus time later (1000 frames of 48 bytes a second).
TEST_F(Toolbar, AWindowThatClosesItsPipeDoesNotEndTheCapture) {
    window_plan plan;
    plan.close_control_out_after_figures = 1;
    plan.stop_after_bytes_since_close = 48 * 3000;
    auto r = capture("channel 0 traffic flood 1000000000 classic rate 1000\n", {}, plan, 60000);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.signal, SIGPIPE); // the data FIFO's, once the window stopped reading
    EXPECT_GE(r.stream.size() - r.stream_when_closed, size_t{48 * 3000})
        << "the capture ended with the control pipe";
}

// Wireshark names two FIFOs it made; a regular file named instead (by mistake, or planted)
// is neither written over with messages nor read as button presses, and the capture runs
// as one without a toolbar.
TEST_F(Toolbar, ControlPathsThatAreNoFifosAreLeftAsTheyAre) {
    const std::string frame_then_end =
        "channel 0 traffic script\nchannel 0 frame 0x123 0 2 5 aabb\nchannel 0 end -28\n";
    const std::vector<std::string> capture_args = {"--capture", "--extcap-interface", "0", "--fifo",
                                                   "@FIFO"};
    const auto plain = run(frame_then_end, capture_args, 4);
    const std::string held = "T\0\0\2\1\1"s + "precious\n";
    write_file(path("out.txt"), held);
    write_file(path("in.txt"), held);
    const auto r = run(frame_then_end,
                       with(capture_args, {"--extcap-control-out", path("out.txt"),
                                           "--extcap-control-in", path("in.txt")}),
                       4);
    EXPECT_EQ(read_file(path("out.txt")), held);
    EXPECT_EQ(read_file(path("in.txt")), held);
    EXPECT_EQ(r.run.status, plain.run.status);
    EXPECT_EQ(r.run.err, plain.run.err);
    // The same log but for the options' own lines (the paths), and the same packet.
    const auto without_option_lines = [](const std::string &log) {
        return std::regex_replace(log, std::regex("\\[DEBUG\\]: --extcap-control-[^\n]*\n"), "");
    };
    EXPECT_EQ(without_option_lines(r.log), plain.log);
    std::string error;
    const auto blocks = read_pcapng_blocks(r.stream, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 4u); // the frame, and the statistics that close the stream
    EXPECT_EQ(blocks[2].packet_data, read_pcapng_blocks(plain.stream, &error)[2].packet_data);
    EXPECT_EQ(blocks[3].type, PCAPNG_ISB);
}

} // namespace
