// The bus's health through the built program: the error frames of causes, states, lost frames and
// transceiver faults, against the virtual bus and the test double without the health calls.
#include "support/host_bytes.h"
#include "support/pcapng_reader.h"
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::vector<std::string> capture_args = {"--capture", "--extcap-interface", "0", "--fifo",
                                               "@FIFO"};

// A packet of the stream: its timestamp and its bytes in hex.
struct packet {
    uint64_t time;
    std::string bytes;
};

std::vector<packet> packets_of(const std::string &stream) {
    std::string error;
    std::vector<packet> packets;
    for (const pcapng_block &block : read_pcapng_blocks(stream, &error))
        if (block.type == PCAPNG_EPB)
            packets.push_back({block.timestamp(), hex(block.packet_data)});
    EXPECT_EQ(error, "");
    return packets;
}

std::vector<std::string> bytes_of(const std::vector<packet> &packets) {
    std::vector<std::string> bytes;
    for (const packet &p : packets)
        bytes.push_back(p.bytes);
    return bytes;
}

// The library's calls about the bus's health, as the virtual bus traces them.
const std::regex health_call("vorn(RequestChipStatus|ReadStatus|ReadErrorCounters)\\(");

std::string trace_without_health_calls(const std::string &trace) {
    std::istringstream lines(trace);
    std::string line, kept;
    while (std::getline(lines, line))
        if (!std::regex_search(line, health_call))
            kept += line + "\n";
    return kept;
}

// The waits of the reads, which follow the looks at the controller, as W.
std::string with_waits_unsaid(const std::string &trace) {
    return std::regex_replace(trace, std::regex("vornReadWait\\(0, [0-9]+\\)"),
                              "vornReadWait(0, W)");
}

const std::string scripted = "channel 0 traffic script\n";
const std::string script_ends = "channel 0 end -30\n";

class Health : public ScenarioTest {
  protected:
    void without_health_calls() {
        library_dir = WITHOUT_HEALTH_LIBRARY_DIR;
    }
};

// --- Nothing changes where nothing happened ---

// A healthy bus of every kind of frame, error frames without causes among them.
const std::string healthy = scripted +
                            "channel 0 frame 0x123 0 2 10 aabb\n"
                            "channel 0 frame 0x7a0 0x1 8 20\n"
                            "channel 0 frame 0 0x20 0 30\n"
                            "channel 0 frame 0x204 0x20 8 40 0004000000000060\n"
                            "channel 0 frame 0x100 0x30000 1 50 ff\n" +
                            script_ends;

const std::vector<std::string> healthy_packets = {
    "00 00 01 23 02 00 00 00 aa bb 00 00 00 00 00 00",
    "40 00 07 a0 08 00 00 00 00 00 00 00 00 00 00 00",
    "20 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00",
    "20 00 02 04 08 00 00 00 00 04 00 00 00 00 00 60",
    "00 00 01 00 01 05 00 00 ff " + hex(zeros(63)),
};

const std::string capture_calls = "vornInitializeLibrary() = 0\n"
                                  "vornOpenChannel(0, 0x220) = 0\n"
                                  "vornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
                                  "vornFlushReceiveQueue(0) = 0\n"
                                  "vornFlushTransmitQueue(0) = 0\n"
                                  "vornIoCtl(0, 6, 1000, 4) = 0\n"
                                  "vornBusOn(0) = 0\n"
                                  "vornGetChannelData(0, 26, 256) = 0\n";

// Against a library without the health calls, the program calls, writes and logs exactly
// as it always did.
TEST_F(Health, ALibraryWithoutTheCallsIsCalledAsBefore) {
    without_health_calls();
    auto r = run(healthy, capture_args, 4);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(bytes_of(packets_of(r.stream)), healthy_packets);
    EXPECT_EQ(trace_without_error_texts(r.trace),
              capture_calls + "vornReadWait(0, 1000) = 0\nvornReadWait(0, 1000) = 0\n"
                              "vornReadWait(0, 1000) = 0\nvornReadWait(0, 1000) = 0\n"
                              "vornReadWait(0, 1000) = 0\nvornReadWait(0, 1000) = -30\n");
    std::string written;
    for (const std::string &p : healthy_packets)
        written += "[INFO]: Message written to pipe. canfd "s + (p.size() > 50 ? "1" : "0") + "\n";
    EXPECT_NE(r.log.find("[DEBUG]: End of pcapng fifo setup.\n" + written +
                         "[ERROR]: Error in reading CAN message. vornERR nr -30\n"),
              std::string::npos)
        << r.log;
}

// A library with them reports a healthy controller: the stream and the log are those of a
// library without them; the calls are theirs and the reads of the controller's report.
TEST_F(Health, AHealthyBusAddsNothingButTheReadsOfItsHealth) {
    without_health_calls();
    auto before = run(healthy, capture_args, 4);
    library_dir = VORNSIM_LIBRARY_DIR;
    write_file(path("trace.txt"), "");
    auto r = run(healthy, capture_args, 4);
    EXPECT_EQ(bytes_of(packets_of(r.stream)), bytes_of(packets_of(before.stream)));
    EXPECT_EQ(r.log, before.log);
    EXPECT_EQ(with_waits_unsaid(trace_without_health_calls(r.trace)),
              with_waits_unsaid(before.trace));
    // The first look after the start reads the library's report, and so does each error
    // frame, without a request (none is due within the second); after an error frame the
    // next request is due sooner, and the read waits no longer than until then.
    const std::string report = "vornReadStatus(0) = 0\nvornReadErrorCounters(0) = 0\n";
    const std::string reads =
        std::regex_replace(r.trace, std::regex("vornReadWait\\(0, [0-9]+\\) = (0|-30)\n"), "R$1 ");
    EXPECT_EQ(reads,
              capture_calls + "R0 " + report + "R0 R0 " + report + "R0 " + report + "R0 R-30 ");
    std::smatch last;
    ASSERT_TRUE(
        std::regex_search(r.trace, last, std::regex("vornReadWait\\(0, ([0-9]+)\\) = -30")));
    EXPECT_LE(std::stoi(last[1]), 100);
}

// --- Error frames with their causes ---

struct cause_case {
    const char *what;
    uint32_t flags;     // the library's, beside the error-frame flag
    std::string packet; // without the counters; class 0x200 adds the counters of the report
};

// Classes 0x8 | 0x80; data[2] the violation, a CRC error as the location in data[3].
const cause_case cause_cases[] = {
    {"stuff", 0x800, "20 00 00 88 08 00 00 00 00 00 04 00 00 00 00 00"},
    {"form", 0x1000, "20 00 00 88 08 00 00 00 00 00 02 00 00 00 00 00"},
    {"CRC", 0x2000, "20 00 00 88 08 00 00 00 00 00 00 08 00 00 00 00"},
    {"bit 0", 0x4000, "20 00 00 88 08 00 00 00 00 00 08 00 00 00 00 00"},
    {"bit 1", 0x8000, "20 00 00 88 08 00 00 00 00 00 10 00 00 00 00 00"},
    {"stuff and CRC", 0x2800, "20 00 00 88 08 00 00 00 00 00 04 08 00 00 00 00"},
};

// The same packet with class 0x200 and the counters 0 and 0 of a scripted bus.
std::string with_counters(std::string packet) {
    packet[7] = '2';
    return packet;
}

TEST_F(Health, AnErrorFrameWithCausesIsABusError) {
    std::string script = scripted;
    for (size_t i = 0; i < std::size(cause_cases); i++)
        script += "channel 0 frame 0 " + std::to_string(0x20 | cause_cases[i].flags) + " 0 " +
                  std::to_string(10 * (i + 1)) + "\n";
    for (const char *folder : {WITHOUT_HEALTH_LIBRARY_DIR, VORNSIM_LIBRARY_DIR}) {
        library_dir = folder;
        SCOPED_TRACE(library_dir);
        auto r = run(script + script_ends, capture_args, -1);
        std::vector<std::string> expected;
        for (const cause_case &c : cause_cases)
            expected.push_back(library_dir == VORNSIM_LIBRARY_DIR ? with_counters(c.packet)
                                                                  : c.packet);
        EXPECT_EQ(bytes_of(packets_of(r.stream)), expected);
    }
}

// --- Lost frames and transceiver faults: the frames' own flags, with either library ---

const std::string overflow = "20 00 00 04 08 00 00 00 00 01 00 00 00 00 00 00";
const std::string transceiver = "20 00 00 10 08 00 00 00 00 00 00 00 00 00 00 00";

std::string data_frame(int id) {
    char text[64];
    snprintf(text, sizeof text, "00 00 %02x %02x 01 00 00 00 aa 00 00 00 00 00 00 00", id >> 8,
             id & 0xff);
    return text;
}

// Frames lost before a frame (the adapter's overrun 0x200, the library's 0x400, or both):
// a receive overflow just before it, at its time. A transceiver fault that becomes active:
// a transceiver error frame, once; again only after a frame without it.
TEST_F(Health, LostFramesAndTransceiverFaultsComeBeforeTheFrameThatTells) {
    const std::string frames = scripted +
                               "channel 0 frame 0x121 0 1 10 aa\n"
                               "channel 0 frame 0x122 0x400 1 20 aa\n"
                               "channel 0 frame 0x123 0x600 1 30 aa\n"
                               "channel 0 frame 0x124 0x10 1 40 aa\n"
                               "channel 0 frame 0x125 0x10 1 50 aa\n"
                               "channel 0 frame 0x126 0 1 60 aa\n"
                               "channel 0 frame 0x127 0x210 1 70 aa\n" +
                               script_ends;
    const std::vector<std::string> expected = {
        data_frame(0x121), overflow,    data_frame(0x122), overflow,
        data_frame(0x123), transceiver, data_frame(0x124), data_frame(0x125),
        data_frame(0x126), overflow,    transceiver,       data_frame(0x127)};
    for (const char *folder : {WITHOUT_HEALTH_LIBRARY_DIR, VORNSIM_LIBRARY_DIR}) {
        library_dir = folder;
        SCOPED_TRACE(library_dir);
        auto r = run(frames, capture_args, -1);
        const std::vector<packet> packets = packets_of(r.stream);
        EXPECT_EQ(bytes_of(packets), expected);
        ASSERT_EQ(packets.size(), expected.size());
        for (size_t i = 1; i < packets.size(); i++)
            if (packets[i - 1].bytes == overflow || packets[i - 1].bytes == transceiver) {
                EXPECT_EQ(packets[i - 1].time, packets[i].time) << i;
            }
        // Three moments of loss: the comment says so, and the frames lost are not known.
        closing_counts counts;
        counts.received = 7;
        counts.accepted = 7;
        counts.ifdrop_left_out = true;
        counts.comment = "Frames were lost 3 times: 3 times in the adapter or its library (how "
                         "many frames is not known).";
        expect_closing_statistics(r, counts);
    }
}

// The program's own error frames pass the capture filter by their classes, as candump's
// error mask selects error frames.
struct filter_case {
    const char *filter;
    std::vector<std::string> packets;
};

const std::string stuff_error = "20 00 00 88 08 00 00 00 00 00 04 00 00 00 00 00";
const std::string causeless = "20 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00";

const filter_case filter_cases[] = {
    {"0~0,#4", {overflow, causeless}},
    {"0~0,#8", {stuff_error, causeless}},
    {"0~0,#80", {stuff_error, causeless}},
    {"0~0,#10", {transceiver, causeless}},
    {"0~0,#20000000", {}},
    {"#FFFFFFFF",
     {overflow, data_frame(0x122), stuff_error, transceiver, data_frame(0x124), causeless}},
    {"124:7FF", {data_frame(0x124)}},
};

TEST_F(Health, TheProgramsErrorFramesPassTheFilterByTheirClasses) {
    without_health_calls(); // no counters: the classes alone
    const std::string frames = scripted +
                               "channel 0 frame 0x122 0x400 1 20 aa\n"
                               "channel 0 frame 0 0x820 0 30\n"
                               "channel 0 frame 0x124 0x10 1 40 aa\n"
                               "channel 0 frame 0 0x20 0 50\n" +
                               script_ends;
    for (const filter_case &c : filter_cases) {
        SCOPED_TRACE(c.filter);
        auto r = run(frames, with(capture_args, {"--extcap-capture-filter", c.filter}), -1);
        EXPECT_EQ(bytes_of(packets_of(r.stream)), c.packets);
    }
}

// --- The controller's state as it changes ---

// The bytes of a packet in hex, at `index`.
uint32_t byte_at(const std::string &bytes, size_t index) {
    return static_cast<uint32_t>(std::stoul(bytes.substr(3 * index, 2), nullptr, 16));
}

bool is_error_frame(const packet &p) {
    return (byte_at(p.bytes, 0) & 0x20) != 0;
}

uint32_t classes_of(const packet &p) {
    return (byte_at(p.bytes, 1) & 0x1f) << 16 | byte_at(p.bytes, 2) << 8 | byte_at(p.bytes, 3);
}

// A node whose own transmissions break up 200 times a second (bit 1 errors: TEC + 8 each)
// at 10 kbit/s, where bus off lasts 128 times 11 bits, 141 ms: warning at the 12th error,
// error passive at the 16th, bus off at the 32nd, then error active again with 0 and 0,
// and on. The generated traffic goes on beside it. The capture ends at the 120th read.
const std::string failing_node = "channel 0 errors 200 bit1\nfail vornReadWait -30 call 120\n";
const std::vector<std::string> slow_bus = with(capture_args, {"--bitrate", "-9"});

TEST_F(Health, EachChangeOfStateFollowsAsLinuxWritesIt) {
    auto r = run(failing_node, slow_bus, 2);
    const std::vector<packet> packets = packets_of(r.stream);
    std::vector<packet> changes;
    for (size_t i = 0; i < packets.size(); i++) {
        if (i > 0) {
            EXPECT_GE(packets[i].time, packets[i - 1].time) << "in order, packet " << i;
        }
        if (!is_error_frame(packets[i]))
            continue;
        const uint32_t classes = classes_of(packets[i]);
        if (classes & 0x80) { // a bus error: bit 1, with the counters
            EXPECT_EQ(classes, 0x288u) << packets[i].bytes;
            EXPECT_EQ(byte_at(packets[i].bytes, 10), 0x10u) << packets[i].bytes;
        } else if (classes != 0) { // the generated traffic's own error frames have none
            changes.push_back(packets[i]);
        }
    }
    ASSERT_GE(changes.size(), 4u) << r.log;
    // Warning and passive on the transmit side, bus off, on the bus again; each with the
    // counters it was seen with (the transmit counter in data[6]).
    const struct {
        uint32_t classes;
        uint32_t detail; // data[1]
        uint32_t lowest, highest;
    } expected[] = {
        {0x204, 0x08, 96, 127}, {0x204, 0x20, 128, 255}, {0x240, 0, 255, 255}, {0x300, 0, 0, 95}};
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(changes[i].bytes);
        EXPECT_EQ(classes_of(changes[i]), expected[i].classes);
        EXPECT_EQ(byte_at(changes[i].bytes, 9), expected[i].detail);
        EXPECT_GE(byte_at(changes[i].bytes, 14), expected[i].lowest);
        EXPECT_LE(byte_at(changes[i].bytes, 14), expected[i].highest);
        EXPECT_EQ(byte_at(changes[i].bytes, 15), 0u) << "the receive counter";
    }
    // The log says each change, at the default level.
    std::istringstream lines(r.log);
    std::vector<std::string> states;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[WARNING]: Bus state: ", 0) == 0)
            states.push_back(line.substr(22, line.find(',') - 22));
    ASSERT_GE(states.size(), 4u) << r.log;
    EXPECT_EQ(
        std::vector<std::string>(states.begin(), states.begin() + 4),
        (std::vector<std::string>{"error warning", "error passive", "bus off", "error active"}));
}

// Without the health calls the same bus has bus errors without counters, and no change.
TEST_F(Health, WithoutTheCallsTheSameBusShowsItsErrorsAlone) {
    without_health_calls();
    auto r = run(failing_node, slow_bus, 2);
    size_t bus_errors = 0;
    for (const packet &p : packets_of(r.stream)) {
        if (!is_error_frame(p) || classes_of(p) == 0)
            continue;
        EXPECT_EQ(p.bytes, "20 00 00 88 08 00 00 00 00 00 10 00 00 00 00 00");
        bus_errors++;
    }
    EXPECT_GE(bus_errors, 32u);
    EXPECT_EQ(r.log.find("Bus state"), std::string::npos) << r.log;
}

} // namespace
