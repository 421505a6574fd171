// Captures of scripted frames through the built program: the pcapng stream block by
// block, the log of the loop, and how read and write errors end it.
#include "support/capture_output.h"
#include "support/host_bytes.h"
#include "support/pcapng_reader.h"
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::string_literals;

const std::string capture_args[] = {"--capture", "--extcap-interface", "0", "--fifo", "@FIFO"};
std::vector<std::string> capture(std::vector<std::string> more = {}) {
    std::vector<std::string> args(std::begin(capture_args), std::end(capture_args));
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::string bus = "channel 0 description \"Bench FD\"\n"
                        "channel 0 card_type 71\n"
                        "channel 0 manufacturer \"Orvane Test Bench\"\n"
                        "channel 0 cap 0x80000\n"
                        "channel 0 cap_ex 1\n"
                        "channel 0 traffic script\n";

struct stream_frame {
    const char *what;
    const char *script;  // a `frame` line's values: id flags dlc time [data]
    uint64_t time;       // the receive time in the script
    std::string payload; // hex, 16 or 72 bytes
};

const std::string zero56 = hex(std::string(56, '\0'));
const std::string ramp64 =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d"
    "2e2f303132333435363738393a3b3c3d3e3f";

const stream_frame frames[] = {
    {"standard", "0x123 0 2 10 aabb", 10, "00 00 01 23 02 00 00 00 aa bb 00 00 00 00 00 00"},
    {"extended", "0x1abcdef0 0x4 8 20 0102030405060708", 20,
     "9a bc de f0 08 00 00 00 01 02 03 04 05 06 07 08"},
    {"remote", "0x7ff 0x1 0 30", 30, "40 00 07 ff 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"a remote request carries no data, whatever the library left in the buffer",
     "0x7a0 0x1 8 35 1122334455667788", 35, "40 00 07 a0 08 00 00 00 00 00 00 00 00 00 00 00"},
    {"error", "0x4 0x20 8 40 0000000000000000", 40,
     "20 00 00 04 08 00 00 00 00 00 00 00 00 00 00 00"},
    {"classic length code 14", "0x123 0 14 50 1122334455667788", 50,
     "00 00 01 23 08 00 00 0e 11 22 33 44 55 66 77 88"},
    {"classic length 255", "0x123 0 255 60 1122334455667788", 60,
     "00 00 01 23 08 00 00 00 11 22 33 44 55 66 77 88"},
    {"a time beyond 32 bits keeps all 64", "0x1 0 1 0x100001388 ff", 0x100001388,
     "00 00 00 01 01 00 00 00 ff 00 00 00 00 00 00 00"},
    {"CAN FD with bit-rate switch", "0x100 0x30000 8 70 0102030405060708", 70,
     "00 00 01 00 08 05 00 00 01 02 03 04 05 06 07 08 " + zero56},
    {"CAN FD without", "0x100 0x10000 0 80", 80, "00 00 01 00 00 04 00 00 " + hex(zeros(64))},
    {"CAN FD from an error passive sender", "0x100 0x70000 1 90 ff", 90,
     "00 00 01 00 01 07 00 00 ff " + hex(zeros(63))},
};

class Stream : public ScenarioTest {};

TEST_F(Stream, EveryKindOfFrameBecomesOnePacket) {
    std::string script;
    for (const auto &f : frames)
        script += "channel 0 frame "s + f.script + "\n";
    auto r = run(bus + script + "channel 0 end -30\n", capture(), 4);
    EXPECT_EQ(r.run.status, 255);
    std::string error;
    auto blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_EQ(error, "");
    // The read error ends the stream with the statistics of the frames read.
    ASSERT_EQ(blocks.size(), 3 + std::size(frames));
    closing_counts counts;
    counts.received = counts.accepted = std::size(frames);
    expect_closing_statistics(r, counts);
    EXPECT_EQ(blocks[0].type, PCAPNG_SHB);
    EXPECT_EQ(pcapng_option_values(blocks[0], 4),
              std::vector<std::string>{"Orvane Extcap (Wireshark)"});
    EXPECT_EQ(blocks[1].type, PCAPNG_IDB);
    EXPECT_EQ(blocks[1].link_type, 227);
    EXPECT_EQ(blocks[1].snap_length, 0u);
    EXPECT_EQ(pcapng_option_codes(blocks[1]), std::vector<uint16_t>{9}) << "if_tsresol only";
    EXPECT_EQ(pcapng_option_values(blocks[1], 9), std::vector<std::string>{"\x03"});
    // Timestamps are on pcapng's clock, every one exactly as far from the first as the
    // library's receive times. The scripted frames all come at once, though their times
    // span 70 ms, so the first may be stamped up to that span before the run; a clock
    // that followed the jump to beyond 32 bits would put it 49 days back.
    const uint64_t first = blocks[2].timestamp();
    EXPECT_GE(first, r.started_ms - 100);
    EXPECT_LE(first, r.ended_ms);
    for (size_t i = 0; i < std::size(frames); i++) {
        const pcapng_block &b = blocks[2 + i];
        SCOPED_TRACE(frames[i].what);
        EXPECT_EQ(b.type, PCAPNG_EPB);
        EXPECT_EQ(b.interface_id, 0u);
        EXPECT_EQ(b.timestamp() - first, frames[i].time - frames[0].time);
        EXPECT_EQ(b.captured_length, b.original_length);
        EXPECT_TRUE(b.options.empty());
        EXPECT_EQ(hex(b.packet_data), frames[i].payload);
    }
    std::string expected_log;
    for (const auto &f : frames)
        expected_log += "[INFO]: Message written to pipe. canfd "s +
                        (f.payload.size() == 72 * 3 - 1 ? "1" : "0") + "\n";
    EXPECT_NE(r.log.find("[DEBUG]: End of pcapng fifo setup.\n" + expected_log +
                         "[ERROR]: Error in reading CAN message. vornERR nr -30\n"
                         "[ERROR]: Capture ended with error"
                         "[ERROR]: Capturing encountered a problem\n"),
              std::string::npos)
        << r.log;
}

// With --timestamp_resolution 6 the ticks are microseconds: the interface block says so,
// the packets are exactly as far apart as the receive times, and on the time of day.
TEST_F(Stream, MicrosecondTicksKeepTheirUnitAndTheTimeOfDay) {
    auto r = run(bus + "channel 0 frame 0x1 0 0 1000\nchannel 0 frame 0x2 0 0 1250\n"
                       "channel 0 frame 0x3 0 0 1251\nchannel 0 frame 0x4 0 0 0x100000000\n"
                       "channel 0 end -30\n",
                 capture({"--timestamp_resolution", "6"}), -1);
    std::string error;
    auto blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_EQ(blocks.size(), 7u) << error;
    EXPECT_EQ(pcapng_option_values(blocks[1], 9), std::vector<std::string>{"\x06"});
    closing_counts counts;
    counts.received = counts.accepted = 4;
    expect_closing_statistics(r, counts, 1000); // its times in microseconds too
    // The frames come at once, so the first may be stamped up to their 251 us before.
    const uint64_t first = blocks[2].timestamp();
    EXPECT_GE(first, r.started_ms * 1000 - 251);
    EXPECT_LE(first, r.ended_ms * 1000 + 999);
    EXPECT_EQ(blocks[3].timestamp() - first, 250u);
    EXPECT_EQ(blocks[4].timestamp() - first, 251u);
    EXPECT_EQ(blocks[5].timestamp() - first, 0x100000000u - 1000);
}

TEST_F(Stream, TheWholeStreamByteForByte) {
    auto r = run(bus + "channel 0 frame 0x123 0x4 2 5000 aabb\nchannel 0 end -30\n", capture(), -1);
    const std::string app = "Orvane Extcap (Wireshark)";
    // The one timestamp is the moment of receipt, which the run brackets.
    std::string error;
    auto blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_EQ(blocks.size(), 4u) << error;
    const uint64_t stamp = blocks[2].timestamp();
    EXPECT_GE(stamp, r.started_ms);
    EXPECT_LE(stamp, r.ended_ms);
    const std::string payload = "\x80\x00\x01\x23\x02\x00\x00\x00\xaa\xbb"s + zeros(6);
    closing_counts counts;
    counts.start = pcapng_time_option(blocks[3], 2);
    counts.end = pcapng_time_option(blocks[3], 3);
    counts.received = counts.accepted = 1;
    std::string expected = section_header_block(app) + socketcan_interface_block() +
                           packet_block(stamp, payload) + closing_statistics_block(counts);
    EXPECT_EQ(hex(r.stream), hex(expected));
    EXPECT_EQ(r.stream.size(), 64u + 32u + 48u + 132u);
    expect_closing_statistics(r, counts);
}

TEST_F(Stream, QuietReadsLogNothingAndTheLoopWaitsOn) {
    auto r = run(bus + "channel 0 timeout 5\nchannel 0 frame 0x1 0 0 9\nchannel 0 timeout 3\n"
                       "channel 0 end -31\n",
                 capture(), 4);
    EXPECT_NE(r.log.find("[DEBUG]: End of pcapng fifo setup.\n"
                         "[INFO]: Message written to pipe. canfd 0\n"
                         "[ERROR]: Error in reading CAN message. vornERR nr -31\n"),
              std::string::npos)
        << r.log;
    size_t reads = 0;
    for (size_t at = r.trace.find("vornReadWait"); at != std::string::npos;
         at = r.trace.find("vornReadWait", at + 1))
        reads++;
    EXPECT_EQ(reads, 10u);
}

// The file may hold the header blocks and one packet; the second packet's write fails.
// The log goes into a FIFO, which no file-size limit touches.
TEST_F(Stream, AWriteErrorEndsTheCapture) {
    const std::string log_fifo = path("log.fifo");
    ASSERT_EQ(mkfifo(log_fifo.c_str(), 0600), 0);
    auto log = std::async(std::launch::async, [&] { return read_file(log_fifo); });
    auto r = run(bus + "channel 0 frame 0x1 0 1 1 01\nchannel 0 frame 0x2 0x10000 1 2 02\n",
                 capture({"--log", "--log_level", "4", "--logfile", log_fifo}), -1, 64 + 32 + 48);
    if (log.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        close(open(log_fifo.c_str(), O_WRONLY | O_NONBLOCK)); // the program never opened it
    const std::string logged = log.get();
    EXPECT_EQ(r.run.status, 255);
    EXPECT_NE(logged.find("[INFO]: Message written to pipe. canfd 0\n"
                          "[ERROR]: Write of canfd frame to pipe failed.\n"
                          "[ERROR]: Error when writing canfd frame occured.\n"
                          "[ERROR]: Write to fifo failed.\n"
                          "[ERROR]: Capture ended with error"
                          "[ERROR]: Capturing encountered a problem\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(r.stream.size(), 144u);
    std::string error;
    EXPECT_EQ(read_pcapng_blocks(r.stream, &error).size(), 3u);
    EXPECT_EQ(error, "");
}

TEST_F(Stream, AFullDeviceFailsTheSetUp) {
    auto r = run(bus, {"--capture", "--extcap-interface", "0", "--fifo", "/dev/full"}, 4);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_NE(r.log.find("[INFO]: Pipe opened\n"
                         "[ERROR]: SBH write to pipe failed.\n"
                         "[ERROR]: error in shb write: 28\n"
                         "[ERROR]: Setup fifo failed.\n"
                         "[ERROR]: Capturing encountered a problem\n"),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.trace.find("vornReadWait"), std::string::npos);
}

// Each written packet as its length and ID word: which frames a filter let through.
std::vector<std::string> packets_written(const std::string &stream) {
    std::string error;
    auto blocks = read_pcapng_blocks(stream, &error);
    EXPECT_EQ(error, "");
    std::vector<std::string> packets;
    for (const auto &b : blocks)
        if (b.type == PCAPNG_EPB)
            packets.push_back(std::to_string(b.captured_length) + ": " +
                              hex(b.packet_data.substr(0, 4)));
    return packets;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class Filtered : public ScenarioTest {};

const std::string frames_of_every_kind = "channel 0 frame 0x123 0 2 10 aabb\n"
                                         "channel 0 frame 0x123 0x4 2 20 aabb\n"
                                         "channel 0 frame 0x123 0x1 0 30\n"
                                         "channel 0 frame 0x124 0 1 40 01\n"
                                         "channel 0 frame 0x123 0x30000 12 50 00\n"
                                         "channel 0 frame 0x18db33f1 0x4 8 60 00\n"
                                         "channel 0 frame 0x18db33f1 0x5 0 70\n"
                                         "channel 0 frame 0x0 0x20 8 80\n"
                                         "channel 0 frame 0x80 0x20 8 90\n"
                                         "channel 0 frame 0x4 0x20 8 100\n"
                                         "channel 0 end -30\n";

TEST_F(Filtered, OnlyMatchingFramesAreWrittenAndTheInterfaceBlockNamesTheFilter) {
    const std::string filter = "123:C00007FF,18DB33F1:DFFFFFFF,#4";
    auto r = run(bus + frames_of_every_kind, capture({"--extcap-capture-filter", filter}), 4);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(packets_written(r.stream),
              (std::vector<std::string>{"16: 00 00 01 23", "72: 00 00 01 23", "16: 98 db 33 f1",
                                        "16: 20 00 00 00", "16: 20 00 00 04"}));
    std::string error;
    auto blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_GE(blocks.size(), 2u) << error;
    EXPECT_EQ(pcapng_option_values(blocks[1], 11), std::vector<std::string>{"\0"s + filter});
    EXPECT_EQ(count_of(r.log, "[INFO]: Message written to pipe."), 5u) << r.log;
    EXPECT_NE(r.log.find("[DEBUG]: --extcap-capture-filter = " + filter + "\n"), std::string::npos);
}

TEST_F(Filtered, WithoutAFilterEveryFrameIsWrittenAndTheBlockHasNoFilter) {
    for (const auto &arguments : {capture(), capture({"--extcap-capture-filter", ""})}) {
        auto r = run(bus + frames_of_every_kind, arguments, -1);
        EXPECT_EQ(packets_written(r.stream).size(), 10u);
        std::string error;
        auto blocks = read_pcapng_blocks(r.stream, &error);
        ASSERT_GE(blocks.size(), 2u) << error;
        EXPECT_EQ(pcapng_option_values(blocks[1], 11).size(), 0u);
    }
}

TEST_F(Filtered, OnlyErrorFramesOrNone) {
    auto r =
        run(bus + frames_of_every_kind, capture({"--extcap-capture-filter", "0~0,#FFFFFFFF"}), -1);
    EXPECT_EQ(packets_written(r.stream),
              (std::vector<std::string>{"16: 20 00 00 00", "16: 20 00 00 80", "16: 20 00 00 04"}));
    r = run(bus + frames_of_every_kind, capture({"--extcap-capture-filter", "0~0"}), -1);
    EXPECT_EQ(packets_written(r.stream), std::vector<std::string>{});
}

TEST_F(Filtered, AnInvalidFilterFailsTheCaptureBeforeTheChannelIsOpened) {
    auto r = run(bus + frames_of_every_kind, capture({"--extcap-capture-filter", "123:7FF,x"}), 1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.log, "[ERROR]: Invalid capture filter: element 2 \"x\" is not a filter element\n");
    EXPECT_EQ(r.trace.find("vornOpenChannel"), std::string::npos) << r.trace;
    EXPECT_EQ(r.stream, "") << "the stream was never opened";
}

// A bus whose frames come at known moments of real time: one at every whole 10 ms,
// carrying that moment (milliseconds since 1970, 8 bytes little-endian). Each packet's
// time is the moment its frame came, within the run. The file's size limit ends the
// capture after 30 packets of 48 bytes, however long the machine takes to get there.
TEST_F(Stream, EveryPacketCarriesTheMomentItsFrameCame) {
    auto r = run(bus + "channel 0 traffic clock 10\n", capture(), -1, 96 + 48 * 30);
    EXPECT_EQ(r.run.status, 255) << "the capture ends at the limit, not before";
    std::string error;
    auto blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_EQ(blocks.size(), 2u + 30) << error;
    for (size_t i = 2; i < blocks.size(); i++) {
        const std::string data = blocks[i].packet_data.substr(8, 8);
        uint64_t moment = 0;
        for (int b = 7; b >= 0; b--)
            moment = moment << 8 | static_cast<uint8_t>(data[size_t(b)]);
        const int64_t late = int64_t(blocks[i].timestamp() - moment);
        EXPECT_GE(late, -1) << "packet " << i; // receive times count whole ticks
        EXPECT_LE(late, 2) << "packet " << i;
        EXPECT_GE(blocks[i].timestamp(), r.started_ms);
        EXPECT_LE(blocks[i].timestamp(), r.ended_ms);
    }
}

// With --pcapng_interface_info the interface block names the channel.
class InterfaceInfo : public ScenarioTest {
  protected:
    std::string last_trace; // the library's calls of the last run
    pcapng_block interface_block(const std::string &config, std::vector<std::string> more,
                                 std::string *log) {
        more.insert(more.begin(), "--pcapng_interface_info");
        auto r = run(bus + config + "channel 0 end -30\n", capture(more), 2);
        *log = r.log;
        last_trace = r.trace;
        std::string error;
        auto blocks = read_pcapng_blocks(r.stream, &error);
        EXPECT_EQ(error, "");
        EXPECT_GE(blocks.size(), 2u);
        return blocks.size() >= 2 ? blocks[1] : pcapng_block{};
    }
};

const std::string capture_end = "[ERROR]: Error in reading CAN message. vornERR nr -30\n"
                                "[ERROR]: Capture ended with error"
                                "[ERROR]: Capturing encountered a problem\n";

// The interface block's options, code and value, in stream order, and the log at level 2.
struct info_case {
    const char *what;
    std::string config;
    std::vector<std::string> arguments;
    std::vector<std::pair<uint16_t, std::string>> options;
    std::string log;
};

void PrintTo(const info_case &c, std::ostream *os) {
    *os << c.what;
}

const std::pair<uint16_t, std::string> milliseconds = {9, "\x03"}; // if_tsresol 3
const std::pair<uint16_t, std::string> speed_500k = {8, u64(500000)};
const std::pair<uint16_t, std::string> bench_name = {2, "0 - Bench FD"};
const std::pair<uint16_t, std::string> bench_description = {
    3, "Card Type: 71, Manufacturer: Orvane Test Bench"};

const info_case info_cases[] = {
    {"name, description, speed and resolution",
     "",
     {},
     {bench_name, bench_description, speed_500k, milliseconds},
     capture_end},
    {"failed queries give their texts",
     "channel 0 item 26 fail -13\nchannel 0 item 24 fail -14\n",
     {},
     {{2, "Could not get name from channel  vornERR nr-13\n"},
      {3, "Could not get description from channel vornERR nr -14\n"},
      speed_500k,
      milliseconds},
     "[WARNING]: vornGetChannelData(DEVDESCR_ASCII): failed, stat=-13 (" + library_text(-13) +
         ")\n[WARNING]: Could not get device name. vornERR nr -13\n" + capture_end},
    {"both description queries failing give the card type's status",
     "channel 0 item 4 fail -15\nchannel 0 item 24 fail -14\n",
     {},
     {bench_name,
      {3, "Could not get description from channel vornERR nr -15\n"},
      speed_500k,
      milliseconds},
     capture_end},
    {"an untranslatable rate leaves the speed out",
     "fail vornTranslateBaud -16\n",
     {},
     {bench_name, bench_description, milliseconds},
     "[WARNING]: Could not translate bitrate. vornERR nr -16\n" + capture_end},
    {"the filter comes after the interface information",
     "",
     {"--extcap-capture-filter", "7DF:7FF"},
     {bench_name, bench_description, speed_500k, milliseconds, {11, "\0"s + "7DF:7FF"}},
     capture_end},
};

class InterfaceInformation : public InterfaceInfo,
                             public ::testing::WithParamInterface<info_case> {};

TEST_P(InterfaceInformation, OptionsAndLog) {
    const info_case &c = GetParam();
    std::string log;
    auto idb = interface_block(c.config, c.arguments, &log);
    std::vector<std::pair<uint16_t, std::string>> options;
    for (const auto &o : idb.options)
        options.push_back({o.code, o.value});
    EXPECT_EQ(options, c.options);
    EXPECT_EQ(log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterfaceInformation, ::testing::ValuesIn(info_cases));

// if_speed is the bit rate in force: a preset's rate (the arbitration rate under CAN FD),
// the rate that explicit classic timing names, and none for time quanta, whose clock
// belongs to the device. A preset that was not applied is never recorded, nor translated.
struct speed_case {
    const char *what;
    std::vector<std::string> arguments;
    uint64_t speed; // 0: no if_speed option
    bool translated;
};

void PrintTo(const speed_case &c, std::ostream *os) {
    *os << c.what;
}

const std::vector<std::string> explicit_classic = {"--advanced_bus_conf",
                                                   "--bitrate_advanced",
                                                   "125000",
                                                   "--tseg1_advanced",
                                                   "13",
                                                   "--tseg2_advanced",
                                                   "2",
                                                   "--sjw_advanced",
                                                   "1",
                                                   "--nr_sampling_points_advanced",
                                                   "1"};

const speed_case speed_cases[] = {
    {"the classic preset", {"--bitrate", "-4"}, 125000, true},
    {"the CAN FD arbitration preset",
     {"--canfd", "--bitrate_arbitration_phase", "-1000"},
     500000,
     true},
    {"explicit classic timing", explicit_classic, 125000, false},
    {"explicit classic timing is not applied under CAN FD", with({"--canfd"}, explicit_classic),
     1000000, true},
    {"time quanta", time_quanta_arguments(), 0, false},
};

class InterfaceSpeed : public InterfaceInfo, public ::testing::WithParamInterface<speed_case> {};

TEST_P(InterfaceSpeed, IsTheRateInForce) {
    const speed_case &c = GetParam();
    std::string log;
    auto idb = interface_block("", c.arguments, &log);
    std::vector<std::string> expected;
    if (c.speed != 0)
        expected.push_back(u64(c.speed));
    EXPECT_EQ(pcapng_option_values(idb, 8), expected);
    EXPECT_EQ(last_trace.find("vornTranslateBaud") != std::string::npos, c.translated)
        << last_trace;
}

INSTANTIATE_TEST_SUITE_P(Cases, InterfaceSpeed, ::testing::ValuesIn(speed_cases));

// Wireshark waits on its FIFO until a writer opens it. A capture that fails before its
// stream is open must still let the reader see the end of the stream.
class FifoRelease : public ScenarioTest {};

// Every set-up that fails before the stream is open: the channel, and the capture filter
// (refused by the parser when too long, by the filter compiler when malformed). Wireshark
// opens its end of the FIFO some time after it started the program, which may fail
// sooner: a reader that comes a little later is released too.
TEST_F(FifoRelease, AFailedSetUpStillEndsTheReadersWait) {
    const struct {
        const char *what;
        std::string config;
        std::vector<std::string> more;
        int reader_comes_after_ms;
    } failures[] = {
        {"channel cannot be opened", "fail vornOpenChannel -3\n", {}, 0},
        {"invalid capture filter", "", {"--extcap-capture-filter", "123:7FF,"}, 0},
        {"capture filter too long", "", {"--extcap-capture-filter", std::string(256, 'j')}, 0},
        {"channel cannot be opened, the reader comes later", "fail vornOpenChannel -3\n", {}, 500},
    };
    std::string fifo = path("wireshark.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.what);
        auto reader = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(failure.reader_comes_after_ms));
            int fd = open(fifo.c_str(), O_RDONLY); // blocks until a writer opens
            char byte;
            ssize_t n = read(fd, &byte, 1);
            close(fd);
            return n;
        });
        auto r =
            run(bus + failure.config,
                with({"--capture", "--extcap-interface", "0", "--fifo", fifo}, failure.more), -1);
        EXPECT_EQ(r.run.status, 255);
        bool released = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!released) { // unblock the reader so the test can end
            int fd = open(fifo.c_str(), O_WRONLY);
            close(fd);
        }
        EXPECT_TRUE(released);
        EXPECT_EQ(reader.get(), 0) << "the reader sees the end of an empty stream";
    }
}

// While nothing is written, no SIGPIPE tells the program that its reader went away: on a
// quiet bus it notices at the end of a wait, on a busy bus whose every frame the filter
// drops at the next frame.
TEST_F(FifoRelease, AReaderThatGoesAwayWhileNothingIsWrittenEndsTheCapture) {
    const struct {
        const char *what;
        std::string config;
        std::vector<std::string> more;
        size_t header_size; // the two header blocks
    } buses[] = {
        {"quiet bus", bus, {}, 96},
        {"busy bus, every frame filtered out",
         "channel 0 traffic flood 100000000 classic rate 10000\n",
         {"--extcap-capture-filter", "0~0"},
         104},
    };
    std::string fifo = path("wireshark.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto &b : buses) {
        SCOPED_TRACE(b.what);
        auto reader = std::async(std::launch::async, [&] {
            int fd = open(fifo.c_str(), O_RDONLY);
            char header[256];
            size_t got = 0;
            while (got < b.header_size) {
                ssize_t n = read(fd, header + got, b.header_size - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            close(fd); // the header blocks seen, the reader leaves
            return got;
        });
        auto r =
            run(b.config, with({"--capture", "--extcap-interface", "0", "--fifo", fifo}, b.more), 1,
                -1, 10000);
        EXPECT_FALSE(r.run.timed_out) << "the program outlived its reader";
        EXPECT_EQ(r.run.status, 255);
        EXPECT_EQ(reader.get(), b.header_size);
        EXPECT_EQ(r.log, "[ERROR]: Reader of the pipe has gone away.\n"
                         "[ERROR]: Capture ended with error"
                         "[ERROR]: Capturing encountered a problem\n");
    }
}

// With no reader at all (Wireshark gone), there is nobody to release: the program waits
// for one a few seconds, not for ever.
TEST_F(FifoRelease, AFailingCaptureWithNobodyReadingEnds) {
    std::string fifo = path("abandoned.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *what;
        std::string config;
        std::vector<std::string> more;
    } failures[] = {
        {"the channel cannot be opened", bus + "fail vornOpenChannel -3\n", {}},
        {"the command line is refused", bus, {"--bitrate", "0"}},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        auto r =
            run(f.config, with({"--capture", "--extcap-interface", "0", "--fifo", fifo}, f.more),
                -1, -1, 10000);
        EXPECT_FALSE(r.run.timed_out) << "the program waited for a reader for ever";
        EXPECT_EQ(r.run.status, 255);
        EXPECT_LT(r.ended_ms - r.started_ms, 6000u);
    }
}

TEST_F(FifoRelease, APlainFileIsLeftAlone) {
    write_file(path("capture.pcapng"), "keep");
    auto r = run(bus + "fail vornOpenChannel -3\n", capture(), -1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.stream, "keep");
}

// A plain file is opened, and so emptied or created, only once the channel is on the bus:
// an earlier capture survives a refused bus on, and no empty file is left behind.
TEST_F(FifoRelease, ARefusedBusOnLeavesAPlainFileAsItWas) {
    write_file(path("capture.pcapng"), "an earlier capture");
    auto r = run(bus + "fail vornBusOn -19\n", capture(), -1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.stream, "an earlier capture");
    const std::string fresh = path("never.pcapng");
    r = run(bus + "fail vornBusOn -19\n", {"--capture", "--extcap-interface", "0", "--fifo", fresh},
            -1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "a failed start created " << fresh;
}

} // namespace
