// The capture's stream against its reader, through the built program and a real FIFO: a
// reader that stalls for seconds loses nothing, one that stalls beyond the pending blocks
// loses frames that are counted exactly; a FIFO nobody opens, a full device, and a capture
// stopped by SIGTERM or SIGINT that closes its stream with its statistics.
#include "support/host_bytes.h"
#include "support/pcapng_reader.h"
#include "support/scenario.h"
#include "support/window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::vector<std::string> capture_args = {"--capture", "--extcap-interface", "0", "--fifo",
                                               "@FIFO"};

// The overflow error frame that marks frames lost: error flag and class 0x4 (controller),
// length 8, data[1] 0x01 (receive overflow).
const std::string overflow_payload = "\x20\x00\x00\x04\x08"s + zeros(4) + "\x01"s + zeros(6);

// A flood frame's number: its first 8 data bytes, little-endian.
uint64_t flood_number(const std::string &payload) {
    uint64_t k = 0;
    memcpy(&k, payload.data() + 8, sizeof k);
    return k;
}

// A capture of a flood, block by block after the header blocks.
struct flood_capture {
    std::vector<uint64_t> numbers;    // the flood frames' numbers, in stream order
    std::vector<uint64_t> timestamps; // their packets' timestamps
    std::vector<uint64_t> dropcounts; // their epb_dropcount, 0 where they carry none
    std::vector<bool> marked;         // preceded by the overflow error frame
    bool closed = false;              // the stream ends with a statistics block
    pcapng_block statistics;
};

flood_capture read_flood_capture(const std::string &stream) {
    flood_capture c;
    std::string error;
    const auto blocks = read_pcapng_blocks(stream, &error);
    EXPECT_EQ(error, "");
    EXPECT_GE(blocks.size(), 2u);
    bool marker = false;
    for (size_t i = 2; i < blocks.size(); i++) {
        const pcapng_block &b = blocks[i];
        if (b.type == PCAPNG_ISB) {
            EXPECT_EQ(i, blocks.size() - 1) << "the statistics block ends the stream";
            c.closed = true;
            c.statistics = b;
            continue;
        }
        EXPECT_EQ(b.type, PCAPNG_EPB);
        if (b.packet_data == overflow_payload) {
            EXPECT_FALSE(marker) << "two overflow frames in a row";
            marker = true;
            continue;
        }
        const auto drops = pcapng_option_values(b, 4);
        uint64_t dropcount = 0;
        if (!drops.empty())
            memcpy(&dropcount, drops[0].data(), sizeof dropcount);
        if (marker) {
            EXPECT_EQ(b.timestamp(), blocks[i - 1].timestamp()) << "the marker's time";
        }
        c.numbers.push_back(flood_number(b.packet_data));
        c.timestamps.push_back(b.timestamp());
        c.dropcounts.push_back(dropcount);
        c.marked.push_back(marker);
        marker = false;
    }
    return c;
}

uint64_t count_option(const pcapng_block &b, uint16_t code) {
    const auto values = pcapng_option_values(b, code);
    uint64_t count = UINT64_MAX;
    if (!values.empty())
        memcpy(&count, values[0].data(), sizeof count);
    return count;
}

// One of Wireshark's tools on a file.
program_result run_tool(const std::vector<std::string> &argv) {
    program_run run;
    run.argv = argv;
    return run_program(run);
}

// A reader that stops a second after its start for `stall_ms`, and a stop by `stop_signal`
// `tail_ms` after it reads on.
fifo_reader stalling_reader(int stall_ms, int stop_signal, int tail_ms) {
    fifo_reader reader;
    reader.stall_at_ms = 1000;
    reader.stall_ms = stall_ms;
    reader.stop_signal = stop_signal;
    reader.stop_at_ms = 1000 + stall_ms + tail_ms;
    reader.timeout_ms = reader.stop_at_ms + 60000;
    return reader;
}

off_t size_of(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class StalledReader : public ScenarioTest {};

// Five seconds without a read at 5000 CAN FD frames a second, twice the default world's:
// every frame arrives, in order, each with its own receive time, and the library was read
// all through the stall (its call trace grew), so that its receive queue never filled.
TEST_F(StalledReader, FiveSecondsLoseNoFrameAndKeepEveryTime) {
    const uint64_t rate = 5000;
    off_t trace_at_start = 0, trace_at_end = 0;
    fifo_reader reader = stalling_reader(5000, SIGTERM, 2000);
    reader.during_stall = [&](bool ended) {
        (ended ? trace_at_end : trace_at_start) = size_of(path("trace.txt"));
    };
    auto r = run_through_fifo("channel 0 traffic flood 1000000000 fd rate " + std::to_string(rate) +
                                  "\n",
                              capture_args, reader, 2);
    EXPECT_EQ(r.run.signal, SIGTERM);
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(r.log, "") << "nothing lost, nothing to warn of";
    // Three fifths of the stall at 5000 frames a second, one read of 20 bytes and more each.
    EXPECT_GT(trace_at_end, trace_at_start + off_t(3 * rate * 20)) << "reads went on in the stall";
    const flood_capture c = read_flood_capture(r.stream);
    ASSERT_TRUE(c.closed);
    ASSERT_GT(c.numbers.size(), rate * 7) << "the capture ran on past the stall";
    for (size_t i = 0; i < c.numbers.size(); i++) {
        ASSERT_EQ(c.numbers[i], i) << "frame " << i;
        // Frame k came k / rate s after the first: its receive time in milliseconds.
        ASSERT_EQ(c.timestamps[i] - c.timestamps[0], i * 1000 / rate) << "frame " << i;
        ASSERT_EQ(c.dropcounts[i], 0u);
        ASSERT_FALSE(c.marked[i]);
    }
    closing_counts counts;
    counts.received = counts.accepted = c.numbers.size();
    expect_closing_statistics(r, counts);
}

// Thirty seconds without a read on a full CAN FD bus (29,000 frames a second, 104 bytes
// each: 90 MB, almost three times the pending blocks): the frames beyond them are dropped
// and counted exactly. Each run of drops leaves its count on the first frame after it,
// behind an overflow error frame; the counts add up to isb_osdrop, and the frames sent are
// the frames in the file and those dropped.
TEST_F(StalledReader, ThirtySecondsOnAFullBusDropFramesCountedExactly) {
    fifo_reader reader = stalling_reader(30000, SIGINT, 3000);
    reader.trace = false; // a million reads
    auto r = run_through_fifo("channel 0 traffic flood 1000000000 fd rate 29000\n", capture_args,
                              reader, 2);
    EXPECT_EQ(r.run.signal, SIGINT);
    EXPECT_EQ(r.run.err, "");
    const flood_capture c = read_flood_capture(r.stream);
    ASSERT_TRUE(c.closed);
    ASSERT_FALSE(c.numbers.empty());
    uint64_t dropped = 0, runs = 0;
    std::string warnings;
    for (size_t i = 0; i < c.numbers.size(); i++) {
        const uint64_t expected = i == 0 ? 0 : c.numbers[i - 1] + 1;
        ASSERT_GE(c.numbers[i], expected) << "packet " << i << ": in order, each once";
        const uint64_t gap = c.numbers[i] - expected;
        ASSERT_EQ(c.dropcounts[i], gap) << "packet " << i;
        ASSERT_EQ(c.marked[i], gap > 0) << "packet " << i;
        dropped += gap;
        runs += gap > 0;
        if (gap > 0)
            warnings += "[WARNING]: " + std::to_string(gap) +
                        " frames dropped while Wireshark did not read.\n";
    }
    EXPECT_GT(dropped, 29000u * 10) << "the stall went far beyond the pending blocks";
    EXPECT_GT(c.numbers.size(), 29000u * 11) << "about 11 s of the bus were held back";
    EXPECT_EQ(r.log, warnings);
    const uint64_t received = count_option(c.statistics, 4);
    EXPECT_EQ(received, c.numbers.back() + 1);
    EXPECT_EQ(received, c.numbers.size() + dropped) << "sent = in the file + dropped";
    closing_counts counts;
    counts.received = counts.accepted = received;
    counts.dropped = dropped;
    counts.ifdrop_left_out = true;
    counts.comment = "Frames were lost " + std::to_string(runs) + (runs == 1 ? " time" : " times") +
                     ": " + std::to_string(runs) + (runs == 1 ? " time" : " times") +
                     " by this program while Wireshark did not read (" + std::to_string(dropped) +
                     " frames).";
    expect_closing_statistics(r, counts);
    // Wireshark's own reader sees the drops of each packet.
    write_file(path("dropped.pcapng"), r.stream);
    const auto tshark =
        run_tool({"/usr/bin/tshark", "-r", path("dropped.pcapng"), "-Y", "frame.drop_count > 0",
                  "-T", "fields", "-e", "frame.drop_count"});
    std::string expected_counts;
    for (uint64_t d : c.dropcounts)
        if (d > 0)
            expected_counts += std::to_string(d) + "\n";
    EXPECT_EQ(tshark.out, expected_counts);
    // capinfos reads the file clean, the statistics block included (it shows none of
    // the block's counts).
    const auto capinfos = run_tool({"/usr/bin/capinfos", path("dropped.pcapng")});
    EXPECT_EQ(capinfos.status, 0) << capinfos.err;
    EXPECT_EQ(capinfos.err, "");
    EXPECT_NE(capinfos.out.find("Number of stat entries = 1\n"), std::string::npos) << capinfos.out;
}

class StreamEnd : public ScenarioTest {};

// A FIFO that nobody opens (dumpcap died before it did): the capture gives up within its
// bound, with the channel closed and never on the bus, one ERROR line and status 255.
TEST_F(StreamEnd, AFifoNobodyOpensIsGivenUpWithTheChannelClosed) {
    fifo_reader reader;
    reader.opens = false;
    auto r = run_through_fifo("", capture_args, reader, 4);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.err, "");
    EXPECT_GE(r.ended_ms - r.started_ms, 10000u);
    EXPECT_LE(r.ended_ms - r.started_ms, 15000u);
    std::string errors;
    const std::regex error_line("\\[ERROR\\][^\n]*\n");
    for (std::sregex_iterator line(r.log.begin(), r.log.end(), error_line), end; line != end;
         ++line)
        errors += line->str();
    EXPECT_EQ(errors, "[ERROR]: No reader opened the pipe within 10 s: the capture gives up.\n");
    EXPECT_EQ(r.trace.find("vornBusOn"), std::string::npos) << r.trace;
    EXPECT_EQ(r.trace.substr(r.trace.rfind('\n', r.trace.size() - 2) + 1), "vornClose(0) = 0\n")
        << "the trace ends with the channel's close";
}

// Wireshark 4.4 and 4.6 stop a capture with SIGTERM, a user with Ctrl-C: the stream ends
// with its statistics (the frames read, those the filter let through), the channel is
// closed, and the process ends by the signal. The filter passes the even identifiers.
TEST_F(StreamEnd, AStopSignalClosesTheStreamWithItsStatistics) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(path("capture.pcapng").c_str());
        fifo_reader reader;
        reader.stop_signal = sig;
        reader.stop_at_ms = 1500;
        auto r =
            run_through_fifo("channel 0 traffic flood 1000000000 classic rate 1000\n",
                             with(capture_args, {"--extcap-capture-filter", "0:1"}), reader, 3);
        EXPECT_EQ(r.run.signal, sig);
        EXPECT_EQ(r.run.err, "");
        EXPECT_NE(r.log.find("[DEBUG]: Capture stopped by signal " + std::to_string(sig) + ".\n"),
                  std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("[ERROR]"), std::string::npos) << r.log;
        EXPECT_EQ(r.trace.substr(r.trace.rfind('\n', r.trace.size() - 2) + 1),
                  "vornClose(0) = 0\n");
        const flood_capture c = read_flood_capture(r.stream);
        ASSERT_TRUE(c.closed);
        ASSERT_GT(c.numbers.size(), 100u);
        for (size_t i = 0; i < c.numbers.size(); i++)
            ASSERT_EQ(c.numbers[i], 2 * i);
        closing_counts counts;
        counts.received = count_option(c.statistics, 4);
        EXPECT_EQ((counts.received + 1) / 2, c.numbers.size()) << "every frame read was counted";
        counts.accepted = c.numbers.size();
        expect_closing_statistics(r, counts);
    }
}

// A capture into a file on a device that fills up (a tmpfs of 64 KiB): the file ends on
// its last whole block and reads clean, the log says what it always said, and the
// window's dialog adds the system's own words for the cause.
class FullDevice : public WindowTest {
  protected:
    std::string small;
    void SetUp() override {
        WindowTest::SetUp();
        small = path("small");
        mkdir(small.c_str(), 0700);
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "a 64 KiB tmpfs cannot be mounted here (" << strerror(errno)
                         << "): the test needs root";
        mounted = true;
    }
    void TearDown() override {
        if (mounted)
            umount2(small.c_str(), MNT_DETACH);
        WindowTest::TearDown();
    }

  private:
    bool mounted = false;
};

const std::string full_device_log = "[ERROR]: Write of can frame to pipe failed.\n"
                                    "[ERROR]: Error when writing can frame occured.\n"
                                    "[ERROR]: Write to fifo failed.\n"
                                    "[ERROR]: Capture ended with error"
                                    "[ERROR]: Capturing encountered a problem\n";

TEST_F(FullDevice, AFileEndsOnItsLastWholeBlock) {
    const std::string file = small + "/capture.pcapng";
    auto r = run("channel 0 traffic flood 20000 classic end -28\n",
                 {"--capture", "--extcap-interface", "0", "--fifo", file}, 1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.log, full_device_log);
    const std::string stream = read_file(file);
    std::string error;
    const auto blocks = read_pcapng_blocks(stream, &error);
    EXPECT_EQ(error, "") << "the file ends on a whole block";
    ASSERT_GT(blocks.size(), 1000u);
    EXPECT_EQ(blocks.back().type, PCAPNG_EPB) << "no room was left for the statistics";
    for (size_t i = 2; i < blocks.size(); i++)
        ASSERT_EQ(flood_number(blocks[i].packet_data), i - 2);
    const auto capinfos = run_tool({"/usr/bin/capinfos", file});
    EXPECT_EQ(capinfos.status, 0) << capinfos.out << capinfos.err;
    EXPECT_EQ(capinfos.err, "");
}

TEST_F(FullDevice, TheWindowsDialogSaysWhy) {
    window_plan plan;
    plan.opens_data = false;
    const auto r = capture("channel 0 traffic flood 20000 classic end -28\n",
                           {"--fifo", small + "/capture.pcapng"}, plan, 20000, 1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.log, full_device_log);
    EXPECT_EQ(payloads(r, 9), std::vector<std::string>{"The capture failed: Write of can frame "
                                                       "to pipe failed: No space left on device"});
}

// The window's toolbar shows the loss as soon as it begins, while the window reads no data
// (a CAN FD flood of 100,000 frames a second fills the pending blocks in about 3 s of a 5 s
// stall). A capture filter without error frames keeps the overflow error frame out, and
// the first frame after the drops still carries their count. The virtual bus's queue holds
// 65,536 frames, so that a slow build that falls behind in its first moments loses none
// there: the only loss is the program's own.
class StalledWindow : public WindowTest {};

TEST_F(StalledWindow, TheToolbarShowsTheLossWhileItLasts) {
    window_plan plan;
    plan.stall_data_at_ms = 500;
    plan.stall_data_ms = 5000;
    plan.stop_signal = SIGTERM;
    plan.stop_at_ms = 8000;
    const auto r = capture("channel 0 traffic flood 1000000000 fd rate 100000\n"
                           "channel 0 receive_queue 65536\n",
                           {"--extcap-capture-filter", "0:0"}, plan, 60000, -1);
    EXPECT_EQ(r.run.signal, SIGTERM);
    uint64_t first_loss_ms = 0;
    // After the state of the controller, which the virtual bus reports.
    const std::string lost = " | error active, TEC 0, REC 0, lost 1 time";
    for (const window_message &m : r.messages)
        if (m.control == 0 && m.command == 1 && first_loss_ms == 0 &&
            m.payload.find("lost 1 time") != std::string::npos) {
            EXPECT_EQ(m.payload.substr(m.payload.size() - lost.size()), lost) << m.payload;
            first_loss_ms = m.at_ms;
        }
    EXPECT_GT(first_loss_ms, 0u) << "the figures told of the loss";
    EXPECT_LT(first_loss_ms, 5500u) << "while the window still read no data";
    const flood_capture c = read_flood_capture(r.stream);
    ASSERT_TRUE(c.closed);
    uint64_t with_count = 0;
    for (size_t i = 0; i < c.numbers.size(); i++) {
        EXPECT_FALSE(c.marked[i]) << "the filter keeps error frames out";
        with_count += c.dropcounts[i] > 0;
    }
    EXPECT_EQ(with_count, 1u);
    EXPECT_GT(count_option(c.statistics, 7), 0u) << "isb_osdrop";
}

} // namespace
