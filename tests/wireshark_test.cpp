// Wireshark as the real peer: tshark lists, configures and captures through the program,
// installed into a private extcap folder, against scenario buses, and decodes what it
// wrote.
#include "support/host_bytes.h"
#include "support/pcapng_reader.h"
#include "support/run_program.h"
#include "support/tshark_world.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

class Wireshark : public TsharkTest {
  protected:
    // tshark with the scenario `config`.
    program_result tshark(const std::string &config, const std::vector<std::string> &arguments,
                          int timeout_ms = 30000) {
        write_scenario(config);
        return TsharkTest::tshark(arguments, timeout_ms);
    }

    // tshark's index for the interface whose value is `value`, from `tshark -D`.
    std::string interface_index(const std::string &config, const std::string &value) {
        program_result r = tshark(config, {"-D"});
        std::smatch m;
        std::regex line("(?:^|\n)(\\d+)\\. " + value + " \\(");
        if (!std::regex_search(r.out, m, line))
            return "(interface " + value + " not listed: " + r.out + r.err + ")";
        return m[1];
    }
};

TEST_F(Wireshark, ListsTheVirtualChannels) {
    program_result r = tshark("channels 2\n"
                              "channel 0 description \"Bench FD\"\nchannel 0 serial 5000000000\n"
                              "channel 1 description \"Bench classic\"\nchannel 1 serial 77\n"
                              "channel 1 chan_no_on_card 1\n",
                              {"-D"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::regex listed("\n(\\d+)\\. 0 \\(Bench FD - interface 0 - serial 5000000000 - channel 0\\)"
                      "\n(\\d+)\\. 1 \\(Bench classic - interface 1 - serial 77 - channel 1\\)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, listed)) << r.out;
    EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
    // Wireshark asked for the list, then for each channel's options.
    EXPECT_NE(trace().find("vornGetChannelData(1, 47, 16) = 0"), std::string::npos);
}

// tshark -D's lines of the program's interfaces (a number as value), without their index.
std::vector<std::string> listed_channels(const std::string &listing) {
    std::vector<std::string> channels;
    const std::regex line("^\\d+\\. (\\d+ \\(.*\\))$");
    std::istringstream lines(listing);
    std::smatch m;
    for (std::string text; std::getline(lines, text);)
        if (std::regex_match(text, m, line))
            channels.push_back(m[1]);
    return channels;
}

// The adapter's texts reach Wireshark's list as the texts they are: braces in a description
// open no second display, and neither a line end nor a description in Latin-1 (not valid
// UTF-8) makes Wireshark drop the interface.
TEST_F(Wireshark, ListsChannelsWhoseTextsLookLikeSentences) {
    program_result r = tshark("channels 3\n"
                              "channel 0 description \"Evil}{display=Injected\"\n"
                              "channel 1 description \"Bench\r\x01rig\"\n"
                              "channel 2 description \"M\xfcnchen\"\n",
                              {"-D"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_channels(r.out),
              (std::vector<std::string>{
                  "0 (Evil)(display=Injected - interface 0 - serial 1001 - channel 0)",
                  "1 (Bench  rig - interface 1 - serial 1001 - channel 1)",
                  "2 (M\xef\xbf\xbdnchen - interface 2 - serial 1001 - channel 2)"}))
        << r.out;
}

// One frame of each kind, and the row tshark shows for it: relative time, frame length,
// id, length, extended, remote, error, bit-rate switch, data. tshark shows no id or flags
// for an error frame, and no remote or error flags for a CAN FD frame.
struct decoded {
    const char *script;
    const char *row;
};

const decoded kinds[] = {
    {"0x123 0 2 1000 aabb", "0.000000000\t16\t291\t2\t0\t0\t0\t\taabb"},
    {"0x1abcdef0 0x4 8 1010 0102030405060708",
     "0.010000000\t16\t448585456\t8\t1\t0\t0\t\t0102030405060708"},
    {"0x7ff 0x1 0 1020", "0.020000000\t16\t2047\t0\t0\t1\t0\t\t"},
    {"0x4 0x20 8 1030 0000000000000000", "0.030000000\t16\t\t8\t\t\t1\t\t"},
    {"0x0 0x20 0 1035", "0.035000000\t16\t\t8\t\t\t1\t\t"},
    {"0x123 0 14 1040 1122334455667788", "0.040000000\t16\t291\t8\t0\t0\t0\t\t1122334455667788"},
    {"0x18db33f1 0x30004 12 1250 000102030405060708090a0b",
     "0.250000000\t72\t417018865\t12\t1\t\t\t1\t000102030405060708090a0b"},
    {"0x100 0x10000 0 2000", "1.000000000\t72\t256\t0\t0\t\t\t0\t"},
    {"0x101 0x50000 1 2500 ff", "1.500000000\t72\t257\t1\t0\t\t\t0\tff"},
};

TEST_F(Wireshark, DecodesEveryFrameWithTrueTimes) {
    std::string config = "channel 0 traffic script\n";
    for (const auto &k : kinds)
        config += "channel 0 frame "s + k.script + "\n";
    config += "channel 0 frame 0x55 0x30000 64 3000 " + hex(ramp(64), "") + "\n";
    std::string index = interface_index(config, "0");
    program_result r = tshark(config, {"-i", index, "-c", std::to_string(std::size(kinds) + 1),
                                       "-w", dir + "/capture.pcapng"});
    ASSERT_FALSE(r.timed_out) << r.err;
    std::vector<std::string> row = {"-r", dir + "/capture.pcapng", "-T", "fields",
                                    "-e", "frame.time_relative"};
    row.insert(row.end(), can_row_fields().begin(), can_row_fields().end());
    program_result fields = tshark("", row);
    std::string expected;
    for (const auto &k : kinds)
        expected += k.row + "\n"s;
    expected += "2.000000000\t72\t85\t64\t0\t\t\t1\t" + hex(ramp(64), "") + "\n";
    EXPECT_EQ(fields.out, expected) << "the capture: " << r.err;
    program_result malformed = tshark("", {"-r", dir + "/capture.pcapng", "-Y", "_ws.malformed"});
    EXPECT_EQ(malformed.out, "");
    EXPECT_EQ(malformed.status, 0) << malformed.err;
    // The error state indicator of a CAN FD frame whose sender is error passive.
    program_result passive = tshark("", {"-r", dir + "/capture.pcapng", "-Y",
                                         "canfd.flags.esi == 1", "-T", "fields", "-e", "can.id"});
    EXPECT_EQ(passive.out, "257\n") << passive.err;
}

TEST_F(Wireshark, OptionsChosenByTheUserReachTheLibrary) {
    std::string config = "channel 0 traffic script\nchannel 0 frame 0x1 0 0 5\n";
    std::string index = interface_index(config, "0");
    tshark(config,
           {"-i", index, "-c", "1", "-o", "extcap.0.bitrate:-1", "-o", "extcap.0.silent:true", "-o",
            "extcap.0.pcapng_interface_info:true", "-w", dir + "/classic.pcapng"});
    std::string calls = trace();
    EXPECT_NE(calls.find("vornOpenChannel(0, 0x220) = 0\n"
                         "vornSetBusParams(0, -1, 0, 0, 0, 0, 0) = 0\n"
                         "vornFlushReceiveQueue(0) = 0\n"
                         "vornFlushTransmitQueue(0) = 0\n"
                         "vornSetBusOutputControl(0, 1) = 0\n"),
              std::string::npos)
        << calls;
    std::string error;
    auto blocks = read_pcapng_blocks(read_file(dir + "/classic.pcapng"), &error);
    ASSERT_GE(blocks.size(), 2u) << error;
    EXPECT_EQ(pcapng_option_values(blocks[1], 8).size(), 1u) << "interface information asked for";

    write_file(dir + "/trace.txt", "");
    tshark(config, {"-i", index, "-c", "1", "-o", "extcap.0.canfd:true", "-o",
                    "extcap.0.bitrate_arbitration_phase:-1000", "-o",
                    "extcap.0.bitrate_data_phase:-1002", "-w", dir + "/fd.pcapng"});
    calls = trace();
    EXPECT_NE(calls.find("vornOpenChannel(0, 0x620) = 0\n"
                         "vornSetBusParams(0, -1000, 0, 0, 0, 0, 0) = 0\n"
                         "vornSetBusParamsFd(0, -1002, 0, 0, 0) = 0\n"),
              std::string::npos)
        << calls;
}

// Wireshark passes a selector's value only once a user saved it, and a boolflag only when
// it is true. So each default the options dialog shows must be what runs when tshark passes
// nothing: every selector's and boolflag's marked default is held against what the program
// did in captures with no preference for it.
class Defaults : public Wireshark {
  protected:
    // The marked default of every selector and boolflag Wireshark is offered for channel 0
    // of the default world (which offers every option): the value, or "true"/"false".
    std::map<std::string, std::string> offered_defaults() {
        program_result r = run_extcap({"--extcap-config", "--extcap-interface", "0"});
        std::map<std::string, std::string> calls, defaults; // by arg number
        std::istringstream lines(r.out);
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, m,
                                  std::regex("^arg \\{number=(\\d+)\\}\\{call=([^}]*)\\}"
                                             ".*\\{type=(selector|boolflag)\\}"))) {
                calls[m[1]] = m[2];
                if (m[3] == "boolflag")
                    defaults[m[1]] =
                        line.find("{default=true}") != std::string::npos ? "true" : "false";
            } else if (std::regex_search(line, m,
                                         std::regex("^value \\{arg=(\\d+)\\}\\{value=([^}]*)\\}"
                                                    ".*\\{default=true\\}"))) {
                EXPECT_EQ(defaults.count(m[1]), 0u) << "two defaults for arg " << m[1];
                defaults[m[1]] = m[2];
            }
        }
        std::map<std::string, std::string> by_call;
        for (const auto &[number, call] : calls) {
            EXPECT_EQ(defaults.count(number), 1u) << call << " marks no default";
            by_call[call] = defaults[number];
        }
        return by_call;
    }
};

struct default_run {
    std::string trace;
    std::vector<pcapng_block> blocks;
    bool logged = false;
    std::set<std::string> log_prefixes; // "[ERROR]: " ... of the lines logged
};

TEST_F(Defaults, AreWhatRunsWhenWiresharkPassesNothing) {
    const auto offered = offered_defaults();
    // The bus sends a frame, fails one query (a warning) and then ends the capture with an
    // error, so that a log at any level shows each of its levels.
    const std::string config = "channel 0 traffic script\nchannel 0 item 26 fail -13\n"
                               "channel 0 frame 0x1 0 0 5\nchannel 0 end -30\n";
    std::string index = interface_index(config, "0");
    auto capture = [&](const std::string &name, std::vector<std::string> prefs) {
        write_file(dir + "/trace.txt", "");
        std::string log = dir + "/" + name + ".log";
        std::vector<std::string> args = {
            "-i", index,           "-a", "duration:20", "-o", "extcap.0.logfile:" + log,
            "-w", dir + "/" + name};
        for (const auto &p : prefs)
            args.insert(args.end(), {"-o", "extcap.0." + p});
        program_result r = tshark(config, args);
        EXPECT_FALSE(r.timed_out) << r.err;
        default_run run;
        run.trace = trace();
        std::string error;
        run.blocks = read_pcapng_blocks(read_file(dir + "/" + name), &error);
        run.logged = access(log.c_str(), F_OK) == 0;
        std::istringstream lines(run.logged ? read_file(log) : "");
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("[", 0) == 0)
                run.log_prefixes.insert(line.substr(0, line.find(' ') + 1));
        return run;
    };
    // Classic, with nothing chosen but the log file's name.
    const default_run plain = capture("plain.pcapng", {});
    // CAN FD and the log turned on, nothing else chosen.
    const default_run fd = capture("fd.pcapng", {"canfd:true", "log:true"});
    ASSERT_GE(plain.blocks.size(), 2u);
    auto contains = [](const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    };
    auto levels_up_to = [](int level) {
        std::set<std::string> prefixes;
        const char *names[] = {"[ERROR]: ", "[WARNING]: ", "[DEBUG]: ", "[INFO]: "};
        for (int i = 0; i < level && i < 4; i++)
            prefixes.insert(names[i]);
        return prefixes;
    };
    // How each option's default shows in the two runs; what to check for a marked default.
    const std::map<std::string, std::function<void(const std::string &)>> shows = {
        {"--bitrate",
         [&](const std::string &v) {
             EXPECT_TRUE(contains(plain.trace, "vornSetBusParams(0, " + v + ", 0, 0, 0, 0, 0) = 0"))
                 << plain.trace;
         }},
        {"--silent",
         [&](const std::string &v) {
             EXPECT_EQ(contains(plain.trace, "vornSetBusOutputControl"), v == "true");
         }},
        {"--pcapng_interface_info",
         [&](const std::string &v) {
             EXPECT_EQ(pcapng_option_values(plain.blocks[1], 2).size(), v == "true" ? 1u : 0u);
         }},
        {"--advanced_bus_conf",
         [&](const std::string &v) {
             EXPECT_EQ(contains(plain.trace, "vornSetBusParams(0, -"), v == "false");
         }},
        {"--canfd",
         [&](const std::string &v) {
             EXPECT_EQ(contains(plain.trace, "vornOpenChannel(0, 0x620)"), v == "true");
         }},
        {"--bitrate_arbitration_phase",
         [&](const std::string &v) {
             EXPECT_TRUE(contains(fd.trace, "vornSetBusParams(0, " + v + ", 0, 0, 0, 0, 0) = 0"))
                 << fd.trace;
         }},
        {"--bitrate_data_phase",
         [&](const std::string &v) {
             EXPECT_TRUE(contains(fd.trace, "vornSetBusParamsFd(0, " + v + ", 0, 0, 0) = 0"))
                 << fd.trace;
         }},
        {"--advanced_bus_conf_canfd",
         [&](const std::string &v) {
             EXPECT_EQ(contains(fd.trace, "vornSetBusParamsFdTq"), v == "true");
         }},
        {"--timestamp_resolution",
         [&](const std::string &v) {
             const std::string scale = v == "3" ? "1000" : v == "6" ? "1" : "(" + v + "?)";
             EXPECT_TRUE(contains(plain.trace, "vornIoCtl(0, 6, " + scale + ", 4) = 0"))
                 << plain.trace;
             EXPECT_EQ(pcapng_option_values(plain.blocks[1], 9),
                       std::vector<std::string>{std::string(1, char(std::stoi(v)))});
         }},
        {"--log", [&](const std::string &v) { EXPECT_EQ(plain.logged, v == "true"); }},
        {"--log_level",
         [&](const std::string &v) {
             EXPECT_TRUE(fd.logged);
             EXPECT_EQ(fd.log_prefixes, levels_up_to(std::stoi(v)));
         }},
    };
    for (const auto &[call, marked] : offered) {
        SCOPED_TRACE(call + " marked default " + marked);
        auto how = shows.find(call);
        if (how == shows.end()) {
            ADD_FAILURE() << "Wireshark is offered " << call << ": say how its default shows";
            continue;
        }
        how->second(marked);
    }
}

// The time stamp resolutions, as the option takes them: milliseconds and microseconds.
const char *const resolutions[] = {"3", "6"};

std::string resolution_name(const ::testing::TestParamInfo<const char *> &info) {
    return std::string(info.param) == "6" ? "Microseconds" : "Milliseconds";
}

class Resolution : public Wireshark, public ::testing::WithParamInterface<const char *> {};

// Packet times are on pcapng's clock: two channels captured at once, by two programs with
// two libraries whose clocks start at their own bus on, line up, at either resolution. The
// bus sends one frame at every whole 10 ms of real time, carrying that moment (milliseconds
// since 1970, 8 bytes little-endian). tshark stops after 600 packets, about 3 s of both
// channels: a count, not a duration, so that one program starting seconds after the other
// on a busy machine still leaves both capturing together.
TEST_P(Resolution, TwoChannelsCapturedAtOnceShareOneClock) {
    trace_calls = false; // two programs would write one trace at once
    const std::string config = "channel 0 traffic clock 10\nchannel 1 traffic clock 10\n";
    std::string first = interface_index(config, "0");
    std::string second = interface_index(config, "1");
    const std::string resolution = GetParam();
    const uint64_t started = wall_clock_ms();
    program_result r =
        tshark(config, {"-i", first, "-i", second, "-c", "600", "-o",
                        "extcap.0.timestamp_resolution:" + resolution, "-o",
                        "extcap.1.timestamp_resolution:" + resolution, "-w", dir + "/two.pcapng"});
    const uint64_t ended = wall_clock_ms();
    ASSERT_FALSE(r.timed_out) << r.err;
    std::string error;
    const auto blocks = read_pcapng_blocks(read_file(dir + "/two.pcapng"), &error);
    size_t interfaces = 0;
    for (const pcapng_block &b : blocks)
        if (b.type == PCAPNG_IDB) {
            interfaces++;
            EXPECT_EQ(pcapng_option_values(b, 9),
                      std::vector<std::string>{std::string(1, char(std::stoi(resolution)))})
                << "if_tsresol";
        }
    EXPECT_EQ(interfaces, 2u) << error;
    program_result fields =
        tshark("", {"-r", dir + "/two.pcapng", "-T", "fields", "-e", "frame.interface_id", "-e",
                    "frame.time_epoch", "-e", "data.data", "-e", "frame.time"});
    std::map<uint64_t, std::map<int, double>> times; // moment -> interface -> time in ms
    std::map<int, std::vector<std::pair<uint64_t, double>>> by_interface;
    size_t finest_decimals = 0; // the most decimals an Arrival Time needed
    char today[32];
    time_t now = time(nullptr);
    strftime(today, sizeof today, "%b %e, %Y ", localtime(&now));
    std::istringstream rows(fields.out);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream cells(row);
        int interface;
        double epoch;
        std::string data, arrival;
        cells >> interface >> epoch >> data;
        std::getline(cells >> std::ws, arrival);
        ASSERT_EQ(data.size(), 16u) << row;
        uint64_t moment = 0;
        for (int i = 7; i >= 0; i--)
            moment = moment << 8 | std::stoul(data.substr(size_t(i) * 2, 2), nullptr, 16);
        const double ms = epoch * 1000;
        EXPECT_GE(ms, double(started)) << row;
        EXPECT_LE(ms, double(ended)) << row;
        EXPECT_EQ(arrival.rfind(today, 0), 0u) << "Arrival Time is today: " << arrival;
        // The decimals of the Arrival Time that the resolution fills (tshark 4.0 shows 9).
        const size_t point = arrival.find('.'), end = arrival.find(' ', point);
        const std::string fraction = arrival.substr(point + 1, end - point - 1);
        EXPECT_LE(fraction.find_last_not_of('0') + 1, size_t(std::stoi(resolution))) << arrival;
        finest_decimals = std::max(finest_decimals, fraction.find_last_not_of('0') + 1);
        times[moment][interface] = ms;
        by_interface[interface].push_back({moment, ms});
    }
    int paired = 0;
    for (const auto &[moment, at] : times)
        if (at.size() == 2) {
            paired++;
            EXPECT_LE(std::fabs(at.at(0) - at.at(1)), 2.0) << "moment " << moment;
        }
    EXPECT_GE(paired, 10) << fields.out << fields.err;
    if (resolution == "6") {
        EXPECT_GT(finest_decimals, 3u) << "microseconds show in the Arrival Time";
    }
    // Within one channel, times are exactly as far apart as the moments.
    for (const auto &[interface, packets] : by_interface)
        for (size_t i = 1; i < packets.size(); i++)
            EXPECT_NEAR(packets[i].second - packets[0].second,
                        double(packets[i].first - packets[0].first), 0.001)
                << "interface " << interface;
}

INSTANTIATE_TEST_SUITE_P(Both, Resolution, ::testing::ValuesIn(resolutions), resolution_name);

// A time of tshark's (-0.031000000, 1765000000.123456000) in nanoseconds.
int64_t nanoseconds_of(const std::string &text) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t point = text.find('.');
    const std::string whole = text.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    fraction.resize(9, '0');
    const int64_t ns = std::stoll(whole) * 1000000000 + std::stoll(fraction);
    return negative ? -ns : ns;
}

// One packet as tshark shows it: its time delta in nanoseconds, and its frame.
struct shown_packet {
    int64_t delta_ns;
    std::string frame; // id, data
};

// A busy bus recorded by candump (tests/data/busy_bus.log: 2,332 frames in 0.8 s, mostly a
// quarter of a millisecond apart, and the recorder's clock stepping back twice), replayed
// into a capture. At 1 us every delta is the one tshark reads from the file itself, but for
// a step back, which the replay keeps as a delta of 0. At 1 ms the packet times are the
// file's, so corrected, rounded down to the millisecond. The file as candump -x writes it,
// each line ending with the frame's direction, replays the same.
struct replayed_recording {
    const char *what;
    const char *resolution;
    bool direction;
};

void PrintTo(const replayed_recording &r, std::ostream *os) {
    *os << r.what;
}

const replayed_recording recordings[] = {
    {"Microseconds", "6", false},
    {"Milliseconds", "3", false},
    {"MicrosecondsWithDirections", "6", true},
};

class Recording : public Wireshark, public ::testing::WithParamInterface<replayed_recording> {
  protected:
    std::vector<shown_packet> packets_of(const std::string &file) {
        program_result r = tshark("", {"-r", file, "-T", "fields", "-e", "frame.time_delta", "-e",
                                       "can.id", "-e", "data.data"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<shown_packet> packets;
        std::istringstream rows(r.out);
        for (std::string row; std::getline(rows, row);) {
            const size_t tab = row.find('\t');
            packets.push_back({nanoseconds_of(row.substr(0, tab)), row.substr(tab + 1)});
        }
        return packets;
    }
};

// candump -x's direction at the end of each line: mostly received, now and then sent.
std::string with_directions(const std::string &log) {
    std::istringstream lines(log);
    std::string marked;
    int n = 0;
    for (std::string line; std::getline(lines, line); n++)
        marked += line + (n % 7 == 3 ? " T\n" : " R\n");
    return marked;
}

TEST_P(Recording, ReplaysWithTheDeltasTsharkReadsFromTheFile) {
    const replayed_recording &c = GetParam();
    const std::string recording = read_file(ORVANE_TEST_DATA "/busy_bus.log");
    write_file(dir + "/busy_bus.log", recording);
    write_file(dir + "/replayed.log", c.direction ? with_directions(recording) : recording);
    chmod((dir + "/busy_bus.log").c_str(), 0644);
    chmod((dir + "/replayed.log").c_str(), 0644);
    const std::vector<shown_packet> in_file = packets_of(dir + "/busy_bus.log");
    ASSERT_EQ(in_file.size(), 2332u);

    const std::string config = "channel 0 traffic replay \"replayed.log\"\n";
    const std::string index = interface_index(config, "0");
    program_result r = tshark(config, {"-i", index, "-c", std::to_string(in_file.size()), "-o",
                                       "extcap.0.timestamp_resolution:"s + c.resolution, "-w",
                                       dir + "/replayed.pcapng"});
    ASSERT_FALSE(r.timed_out) << r.err;
    const std::vector<shown_packet> captured = packets_of(dir + "/replayed.pcapng");
    ASSERT_EQ(captured.size(), in_file.size()) << r.err;

    const int64_t tick_ns = std::string(c.resolution) == "6" ? 1000 : 1000000;
    int64_t file_ns = 0; // since the first frame, steps back taken as 0
    int64_t before_ns = 0;
    int steps_back = 0, unlike_file = 0;
    std::string differences;
    for (size_t i = 0; i < in_file.size(); i++) {
        steps_back += in_file[i].delta_ns < 0;
        file_ns += i == 0 ? 0 : std::max<int64_t>(in_file[i].delta_ns, 0);
        const int64_t rounded_ns = file_ns / tick_ns * tick_ns;
        const int64_t expected_ns = rounded_ns - before_ns;
        before_ns = rounded_ns;
        unlike_file += expected_ns != in_file[i].delta_ns;
        if ((captured[i].delta_ns != expected_ns || captured[i].frame != in_file[i].frame) &&
            differences.size() < 2000)
            differences += "packet " + std::to_string(i + 1) + ": delta " +
                           std::to_string(captured[i].delta_ns) + " ns, " + captured[i].frame +
                           "; expected " + std::to_string(expected_ns) + " ns, " +
                           in_file[i].frame + "\n";
    }
    EXPECT_EQ(differences, "");
    EXPECT_EQ(steps_back, 2) << "the recording's clock steps back twice";
    if (tick_ns == 1000) {
        EXPECT_EQ(unlike_file, 2) << "at 1 us only the steps back differ from the file";
    } else {
        EXPECT_GT(unlike_file, 1000) << "at 1 ms most deltas are rounded";
    }

    std::string error;
    const auto blocks = read_pcapng_blocks(read_file(dir + "/replayed.pcapng"), &error);
    ASSERT_GE(blocks.size(), 2u) << error;
    EXPECT_EQ(pcapng_option_values(blocks[1], 9),
              std::vector<std::string>{std::string(1, char(std::stoi(c.resolution)))});
    program_result malformed = tshark("", {"-r", dir + "/replayed.pcapng", "-Y", "_ws.malformed"});
    EXPECT_EQ(malformed.out, "");
}

INSTANTIATE_TEST_SUITE_P(Busy, Recording, ::testing::ValuesIn(recordings),
                         [](const ::testing::TestParamInfo<replayed_recording> &info) {
                             return std::string(info.param.what);
                         });

// tshark passes its capture filter (-f) to the program, which writes only the frames that
// pass and names the filter in the interface block, where capinfos shows it.
TEST_F(Wireshark, ACaptureFilterKeepsOnlyTheFramesItSelects) {
    std::string config = "channel 0 traffic script\n"
                         "channel 0 frame 0x123 0 2 1000 aabb\n"
                         "channel 0 frame 0x123 0x4 2 1010 aabb\n"
                         "channel 0 frame 0x123 0x1 0 1020\n"
                         "channel 0 frame 0x124 0 2 1030 aabb\n"
                         "channel 0 frame 0x123 0x30000 12 1040 000102030405060708090a0b\n"
                         "channel 0 frame 0x18db33f1 0x4 8 1050 0102030405060708\n"
                         "channel 0 frame 0x18db33f1 0x5 0 1060\n"
                         "channel 0 frame 0x0 0x20 8 1070\n"
                         "channel 0 end -30\n"; // the stream ends after the script
    const std::string filter = "123:C00007FF,18DB33F1:DFFFFFFF,#FFFFFFFF";
    std::string index = interface_index(config, "0");
    program_result r = tshark(config, {"-i", index, "-f", filter, "-w", dir + "/filtered.pcapng"});
    ASSERT_FALSE(r.timed_out) << r.err;
    std::vector<std::string> row = {"-r", dir + "/filtered.pcapng", "-T", "fields"};
    row.insert(row.end(), can_row_fields().begin(), can_row_fields().end());
    program_result fields = tshark("", row);
    EXPECT_EQ(fields.out, "16\t291\t2\t0\t0\t0\t\taabb\n"
                          "72\t291\t12\t0\t\t\t1\t000102030405060708090a0b\n"
                          "16\t417018865\t8\t1\t0\t0\t\t0102030405060708\n"
                          "16\t\t8\t\t\t1\t\t\n");
    program_run capinfos;
    capinfos.argv = {"/usr/bin/capinfos", dir + "/filtered.pcapng"};
    program_result summary = run_program(capinfos);
    EXPECT_NE(summary.out.find("Filter string = " + filter + "\n"), std::string::npos)
        << summary.out;
}

// The bus's health as tshark decodes it: each cause of a bus error, the receive overflow
// before a frame that tells of lost frames, a transceiver fault, and, from a node that fails
// on channel 1 (at 10 kbit/s, where bus off lasts long enough to be seen), each change of
// the controller's state; the counters as the fields of the error counters' dissector; the
// closing statistics block that capinfos reads. None malformed.
TEST_F(Wireshark, DecodesTheBusHealthTheCaptureTells) {
    const std::string plugins = dir + "/home/.local/lib/wireshark/plugins";
    ASSERT_EQ(system(("install -d -m 777 " + plugins + " && install -m 644 " +
                      ORVANE_ERROR_COUNTERS_LUA + " " + plugins)
                         .c_str()),
              0);
    const std::string config = "channel 0 traffic script\n"
                               "channel 0 frame 0 0x820 0 1000\n"
                               "channel 0 frame 0 0x1020 0 1010\n"
                               "channel 0 frame 0 0x2020 0 1020\n"
                               "channel 0 frame 0 0x4020 0 1030\n"
                               "channel 0 frame 0 0x8020 0 1040\n"
                               "channel 0 frame 0x123 0x400 2 1050 aabb\n"
                               "channel 0 frame 0x124 0x10 2 1060 aabb\n"
                               "channel 0 end -30\n"
                               "channel 1 errors 200 bit1\n"
                               "fail vornReadWait -30 call 120\n";
    program_result r =
        tshark(config, {"-i", interface_index(config, "0"), "-w", dir + "/one.pcapng"});
    ASSERT_FALSE(r.timed_out) << r.err;
    program_result fields = tshark("", {"-r", dir + "/one.pcapng",
                                        "-T", "fields",
                                        "-e", "can.err.prot.type.stuff",
                                        "-e", "can.err.prot.type.form",
                                        "-e", "can.err.prot.location",
                                        "-e", "can.err.prot.type.bit0",
                                        "-e", "can.err.prot.type.bit1",
                                        "-e", "can.err.ctrl.rx_overflow",
                                        "-e", "can.err.trx",
                                        "-e", "can.id",
                                        "-e", "can_error_counters.tec",
                                        "-e", "can_error_counters.state"});
    EXPECT_EQ(fields.out, "1\t0\t0\t0\t0\t\t0\t\t0\terror active\n"
                          "0\t1\t0\t0\t0\t\t0\t\t0\terror active\n"
                          "0\t0\t8\t0\t0\t\t0\t\t0\terror active\n"
                          "0\t0\t0\t1\t0\t\t0\t\t0\terror active\n"
                          "0\t0\t0\t0\t1\t\t0\t\t0\terror active\n"
                          "\t\t\t\t\t1\t0\t\t\t\n"
                          "\t\t\t\t\t\t\t291\t\t\n"
                          "\t\t\t\t\t\t1\t\t\t\n"
                          "\t\t\t\t\t\t\t292\t\t\n")
        << fields.err;
    program_run capinfos;
    capinfos.argv = {"/usr/bin/capinfos", dir + "/one.pcapng"};
    program_result summary = run_program(capinfos);
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("Number of stat entries = 1\n"), std::string::npos) << summary.out;
    EXPECT_NE(read_file(dir + "/one.pcapng").find("Frames were lost 1 time: 1 time in the adapter"),
              std::string::npos);
    r = tshark(config, {"-i", interface_index(config, "1"), "-o", "extcap.1.bitrate:-9", "-w",
                        dir + "/failing.pcapng"});
    ASSERT_FALSE(r.timed_out) << r.err;
    program_result changes = tshark(
        "", {"-r", dir + "/failing.pcapng", "-Y",
             "can.err.ctrl.tx_warning == 1 || can.err.ctrl.tx_passive == 1 || "
             "can.err.busoff == 1 || can.err.restarted == 1",
             "-T", "fields", "-e", "can.err.ctrl.tx_warning", "-e", "can.err.ctrl.tx_passive", "-e",
             "can.err.busoff", "-e", "can.err.restarted", "-e", "can_error_counters.state"});
    std::istringstream rows(changes.out);
    std::vector<std::string> first;
    for (std::string row; first.size() < 4 && std::getline(rows, row);)
        first.push_back(row);
    EXPECT_EQ(first,
              (std::vector<std::string>{"1\t0\t0\t0\terror warning", "0\t1\t0\t0\terror passive",
                                        "\t\t1\t0\tbus off", "\t\t0\t1\terror active"}))
        << changes.out << changes.err;
    for (const char *file : {"/one.pcapng", "/failing.pcapng"}) {
        program_result malformed = tshark("", {"-r", dir + file, "-Y", "_ws.malformed"});
        EXPECT_EQ(malformed.out, "") << file;
    }
}

// A filter the program refuses ends the capture at once, before the channel is opened.
TEST_F(Wireshark, AnInvalidCaptureFilterEndsTheCaptureAtOnce) {
    std::string config = "channel 0 traffic script\nchannel 0 frame 0x1 0 0 5\n";
    std::string index = interface_index(config, "0");
    write_file(dir + "/trace.txt", "");
    program_result r = tshark(
        config,
        {"-i", index, "-f", "123:7FF,12x:7FF", "-a", "duration:60", "-w", dir + "/none.pcapng"},
        20000);
    EXPECT_FALSE(r.timed_out) << "tshark waited on the FIFO for ever";
    std::string calls = trace();
    EXPECT_EQ(calls.find("vornOpenChannel"), std::string::npos) << calls;
}

// tshark's reader blocks on the FIFO once it got there first. The log file here is a FIFO
// too, opened by nobody for two seconds, so the program fails only after tshark waits.
TEST_F(Wireshark, ACaptureOnAChannelThatCannotOpenEndsAtOnce) {
    std::string config = "fail vornOpenChannel -3\n";
    std::string index = interface_index(config, "0");
    std::string log_fifo = dir + "/log.fifo";
    ASSERT_EQ(mkfifo(log_fifo.c_str(), 0666), 0);
    chmod(log_fifo.c_str(), 0666);
    auto log_reader = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return read_file(log_fifo);
    });
    program_result r = tshark(config,
                              {"-i", index, "-a", "duration:60", "-o", "extcap.0.log:true", "-o",
                               "extcap.0.logfile:" + log_fifo, "-w", dir + "/none.pcapng"},
                              20000);
    EXPECT_FALSE(r.timed_out) << "tshark waited on the FIFO for ever";
    EXPECT_NE(trace().find("vornOpenChannel(0, 0x220) = -3"), std::string::npos);
    // A program that never opened its log leaves the reader waiting: a writer of our own
    // lets it go.
    while (log_reader.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        int writer = open(log_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
}

} // namespace
