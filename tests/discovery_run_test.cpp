// The discovery answers of the built program against scenario buses: standard output
// byte for byte, and the log lines of failed queries.
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

namespace {

// Feeds small scenario texts and command lines to run() and compares the exit status, output, log
// and library call trace it returns with literal expectations. Sentences that do not depend on the
// scenario are shared constants, so a test spells out only what its bus changes. The checks go
// from the interface list to the option list, whose length follows the channel's capabilities, and
// then to runs that ask for several modes or for none. The call trace is compared beside the
// output because a superfluous query would not show in the printed lines.
const std::string extcap_line = "extcap {version=0.1.0.131.beta}{help=https://www.orvane.com/}"
                                "{display=Orvane Extcap (Wireshark)}\n";
// The interface toolbar, after the interfaces (and also with none).
const std::string toolbar_lines =
    "control {number=0}{type=string}{display=Bus}{tooltip=Bus load, frames and error frames of "
    "the last second; error frames since the start or the last Reset}\n"
    "control {number=1}{type=button}{display=Reset}{tooltip=Count the error frames from now on}\n"
    "control {number=2}{type=button}{role=logger}{display=Log}{tooltip=The capture's log lines}\n"
    "control {number=3}{type=button}{role=help}{display=Help}\n";
// 227 is pcap's link type number for SocketCAN packets, so number and name have to stay a pair.
const std::string dlt_line = "dlt {number=227}{name=CAN_SOCKETCAN}{display=OrvaneCAN}\n";

// Two channels with texts of the test's own.
const std::string two_channels = "channels 2\n"
                                 "channel 0 description \"Bench FD\"\n"
                                 "channel 0 serial 5000000000\n"
                                 "channel 0 chan_no_on_card 0\n"
                                 "channel 1 description \"Bench classic\"\n"
                                 "channel 1 serial 77\n"
                                 "channel 1 chan_no_on_card 1\n";

class Interfaces : public ScenarioTest {};

// The first serial, 5000000000, is above 4294967295, the largest 32-bit value, so it prints
// correctly only if all 8 bytes of the answer are kept up to the output.
TEST_F(Interfaces, ListsEveryChannelWithItsData) {
    auto r = run(two_channels, {"--extcap-interfaces"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(r.run.out, extcap_line +
                             "interface {value=0}{display=Bench FD - interface 0 - serial "
                             "5000000000 - channel 0}\n"
                             "interface {value=1}{display=Bench classic - interface 1 - serial 77 "
                             "- channel 1}\n" +
                             toolbar_lines + "PROGRAM EXIT \n");
    EXPECT_EQ(r.log, "[DEBUG]: --extcap-interfaces\n[DEBUG]: Number of channels: 2\n");
    // The arguments are channel, item and buffer size: item 6 is the channel number on the card, 7
    // the serial and 26 the description. Comparing the whole trace also pins the order, one
    // channel completely before the next.
    EXPECT_EQ(trace_without_error_texts(r.trace), "vornInitializeLibrary() = 0\n"
                                                  "vornGetNumberOfChannels() = 0\n"
                                                  "vornGetChannelData(0, 6, 4) = 0\n"
                                                  "vornGetChannelData(0, 7, 8) = 0\n"
                                                  "vornGetChannelData(0, 26, 256) = 0\n"
                                                  "vornGetChannelData(1, 6, 4) = 0\n"
                                                  "vornGetChannelData(1, 7, 8) = 0\n"
                                                  "vornGetChannelData(1, 26, 256) = 0\n");
}

// Zero channels is a valid answer: the log has no error line, although the output equals that of a
// failed count.
TEST_F(Interfaces, NoChannelGivesTheExtcapLineAlone) {
    auto r = run("channels 0\n", {"--extcap-interfaces"});
    EXPECT_EQ(r.run.out, extcap_line + toolbar_lines + "PROGRAM EXIT \n");
    EXPECT_EQ(r.log, "[DEBUG]: --extcap-interfaces\n[DEBUG]: Number of channels: 0\n");
}

// A failed count is taken as 0 after its error line, so the -11 never reaches the list as a number
// of channels, and the exit status stays 0.
TEST_F(Interfaces, AFailedCountIsReportedAndListsNothing) {
    auto r = run("channels fail -11\n", {"--extcap-interfaces"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, extcap_line + toolbar_lines + "PROGRAM EXIT \n");
    EXPECT_EQ(r.log, "[DEBUG]: --extcap-interfaces\n"
                     "[ERROR]: vornGetNumberofChannels: failed, stat=-11 (" +
                         library_text(-11) +
                         ")\n"
                         "[DEBUG]: Number of channels: 0\n");
}

// The interface number comes from the program's own counting, so it stays 1 when all three queries
// for channel 1 fail. The queried values fall back to an empty description, serial 0 and channel
// 0, and nothing of channel 0's data, such as its serial 5000000000, may show up there.
TEST_F(Interfaces, FailedQueriesLeaveTheirValuesCleared) {
    auto r = run(two_channels + "channel 1 item 6 fail -21\n"
                                "channel 1 item 7 fail -22\n"
                                "channel 1 item 26 fail -23\n",
                 {"--extcap-interfaces"}, 1);
    EXPECT_EQ(r.run.out, extcap_line +
                             "interface {value=0}{display=Bench FD - interface 0 - serial "
                             "5000000000 - channel 0}\n"
                             "interface {value=1}{display= - interface 1 - serial 0 - channel "
                             "0}\n" +
                             toolbar_lines + "PROGRAM EXIT \n");
    // Log level 1 lets only the error lines through, so the debug lines of the tests above are
    // absent. The errors come in query order: item 6, then 7, then 26.
    EXPECT_EQ(r.log, "[ERROR]: vornGetChannelData(CHAN_NO_ON_CARD): failed, stat=-21 (" +
                         library_text(-21) +
                         ")\n"
                         "[ERROR]: vornGetChannelData(CARD_SERIAL_NO): failed, stat=-22 (" +
                         library_text(-22) +
                         ")\n"
                         "[ERROR]: vornGetChannelData(DEVDESCR_ASCII): failed, stat=-23 (" +
                         library_text(-23) + ")\n");
}

// A device's texts are its maker's, or garbage: braces that would close the display and
// open a second one, control characters, a description in Latin-1 (not valid UTF-8, for
// which Wireshark would drop the whole line).
TEST_F(Interfaces, TheAdaptersTextsCannotBreakTheirLines) {
    // Each kind of damage has its own replacement: braces become parentheses, the carriage return
    // and the 0x01 byte become one blank each, and the lone 0xfc becomes the three bytes of
    // U+FFFD. The serial 1001 and the channel numbers are the scenario's defaults, as only
    // descriptions are set.
    auto r = run("channels 3\n"
                 "channel 0 description \"Evil}{display=Injected\"\n"
                 "channel 1 description \"Bench\r\x01rig\"\n"
                 "channel 2 description \"M\xfcnchen\"\n",
                 {"--extcap-interfaces"}, -1);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out,
              extcap_line +
                  "interface {value=0}{display=Evil)(display=Injected - interface 0 - serial 1001 "
                  "- channel 0}\n"
                  "interface {value=1}{display=Bench  rig - interface 1 - serial 1001 - channel "
                  "1}\n"
                  "interface {value=2}{display=M\xef\xbf\xbdnchen - interface 2 - serial 1001 "
                  "- channel 2}\n" +
                  toolbar_lines + "PROGRAM EXIT \n");
}

TEST_F(Interfaces, TheDefaultWorldHasTwoChannels) {
    auto r = run("", {"--extcap-interfaces"}, -1);
    std::istringstream lines(r.run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line + "\n", extcap_line);
    for (const char *value : {"interface {value=0}{display=", "interface {value=1}{display="}) {
        std::getline(lines, line);
        // rfind with start position 0 can match only at the beginning of the line, so this is a
        // prefix check; the default descriptions after it are left open.
        EXPECT_EQ(line.rfind(value, 0), 0u) << line;
    }
    // Takes everything after the two interface lines, newlines included. A third interface would
    // stand at the front of this rest and fail the comparison. The extra parentheses keep the
    // declaration from being parsed as a function.
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, toolbar_lines + "PROGRAM EXIT \n");
}

// The configuration: 28 lines, plus 13 with CAN FD, plus 11 with time quanta too.
size_t count_lines(const std::string &text) {
    // Counts newline characters, so an unterminated last line would not count.
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// One scenario and the number of option lines it must give, without the closing PROGRAM EXIT line.
struct config_case {
    const char *what;
    std::string config;
    size_t lines;
};

// GoogleTest finds this overload by argument lookup and shows the case's description when a test
// fails, instead of the raw bytes of the struct.
void PrintTo(const config_case &c, std::ostream *os) {
    *os << c.what;
}

// CAN FD hangs on bit 0x80000 of cap and time quanta on bit 0 of cap_ex; 0x7ffff and 0xfffe set
// the neighbouring bits without them. Time quanta count only together with CAN FD: both give 28 +
// 13 + 11 = 52 lines, CAN FD alone 41, time quanta alone just 28. A failed query, item 1 or item
// 47, acts like a missing capability.
const config_case config_cases[] = {
    {"CAN FD and time quanta", "channel 0 cap 0x80000\nchannel 0 cap_ex 1\n", 52},
    {"CAN FD alone", "channel 0 cap 0x80000\nchannel 0 cap_ex 0\n", 41},
    {"time quanta alone", "channel 0 cap 0\nchannel 0 cap_ex 1\n", 28},
    {"other capability bits do not count", "channel 0 cap 0x7ffff\nchannel 0 cap_ex 0xfffe\n", 28},
    {"a failed CAN FD query hides both blocks",
     "channel 0 cap 0x80000\nchannel 0 cap_ex 1\nchannel 0 item 1 fail -5\n", 28},
    {"a failed time-quanta query hides its block",
     "channel 0 cap 0x80000\nchannel 0 cap_ex 1\nchannel 0 item 47 fail -5\n", 41},
};

class Config : public ScenarioTest, public ::testing::WithParamInterface<config_case> {};

TEST_P(Config, OffersWhatTheChannelCanDo) {
    auto r = run(GetParam().config, {"--extcap-config", "--extcap-interface", "0"}, -1);
    EXPECT_EQ(r.run.status, 0);
    // The extra line is PROGRAM EXIT, which closes the output.
    EXPECT_EQ(count_lines(r.run.out), GetParam().lines + 1) << r.run.out;
    EXPECT_EQ(r.run.out.substr(0, 18), "arg {number=100}{c");
    // The closing line is 14 characters long, counting the blank before its newline.
    EXPECT_EQ(r.run.out.substr(r.run.out.size() - 14), "PROGRAM EXIT \n");
}

INSTANTIATE_TEST_SUITE_P(Capabilities, Config, ::testing::ValuesIn(config_cases));

class ConfigText : public ScenarioTest {};

TEST_F(ConfigText, TheWholeListByteForByte) {
    auto r = run("channel 0 cap 0x80000\nchannel 0 cap_ex 1\n",
                 {"--extcap-config", "--extcap-interface", "0"}, -1);
    EXPECT_EQ(r.run.out, read_file(ORVANE_TEST_DATA "/config_52_lines.txt") + "PROGRAM EXIT \n");
    // Listing options costs exactly one query per capability; the channel count is not asked for.
    EXPECT_EQ(trace_without_error_texts(r.trace), "vornInitializeLibrary() = 0\n"
                                                  "vornGetChannelData(0, 1, 4) = 0\n"
                                                  "vornGetChannelData(0, 47, 16) = 0\n");
}

// With no interface named, the channel is -1 and both queries fail, which leaves the list without
// the CAN FD and time-quanta blocks. The stored list of 52 lines therefore loses 24 lines in the
// middle, 13 + 11, and keeps 21 + 7 = 28.
TEST_F(ConfigText, WithoutAnInterfaceBothQueriesAskForChannelMinusOne) {
    auto r = run("", {"--extcap-config"}, 1);
    std::string full = read_file(ORVANE_TEST_DATA "/config_52_lines.txt");
    // Tables A and D only: the first 21 lines and the last 7.
    std::istringstream in(full);
    std::string line, expected;
    for (int n = 0; std::getline(in, line); n++)
        if (n < 21 || n >= 45)
            expected += line + "\n";
    EXPECT_EQ(r.run.out, expected + "PROGRAM EXIT \n");
    EXPECT_NE(r.trace.find("vornGetChannelData(-1, 1, 4) = -"), std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("vornGetChannelData(-1, 47, 16) = -"), std::string::npos) << r.trace;
    // The first error must open the log and the second must begin a later line. The status is
    // matched only up to its minus sign, so any negative code passes.
    EXPECT_EQ(r.log.rfind("[ERROR]: vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP): failed, "
                          "stat=-",
                          0),
              0u)
        << r.log;
    EXPECT_NE(r.log.find("\n[ERROR]: vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP_EX): failed, "
                         "stat=-"),
              std::string::npos)
        << r.log;
}

class Order : public ScenarioTest {};

// The arguments name the modes in the reverse of the expected order, so output that followed the
// command line would fail.
TEST_F(Order, DltThenInterfacesThenConfigWhateverTheArgumentOrder) {
    auto r = run(
        "channels 1\nchannel 0 description \"D\"\nchannel 0 serial 1\n"
        "channel 0 cap 0\nchannel 0 cap_ex 0\n",
        {"--extcap-config", "--extcap-interface", "0", "--extcap-interfaces", "--extcap-dlts"}, -1);
    // Takes the rest of the output from the first option on, including PROGRAM EXIT. Joined to the
    // expected text below, it shows that this line appears once, after the last mode, and not
    // after each; hence 28 + 1 = 29 lines.
    std::string config = r.run.out.substr(r.run.out.find("arg {number=100}"));
    EXPECT_EQ(r.run.out, dlt_line + extcap_line +
                             "interface {value=0}{display=D - interface 0 - serial 1 - channel "
                             "0}\n" +
                             toolbar_lines + config);
    EXPECT_EQ(count_lines(config), 29u);
}

// The channel count is set to fail and interface 7 is named, yet the trace shows nothing but the
// initialisation: this answer needs no query.
TEST_F(Order, TheDltLineIsTheSameForAnyInterface) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--extcap-dlts"},
          std::vector<std::string>{"--extcap-dlts", "--extcap-interface", "7"}}) {
        // Empties the trace between rounds, so that the exact comparison covers one run only.
        write_file(path("trace.txt"), "");
        auto r = run("channels fail -3\n", args, -1);
        EXPECT_EQ(r.run.out, dlt_line + "PROGRAM EXIT \n");
        EXPECT_EQ(trace_without_error_texts(r.trace), "vornInitializeLibrary() = 0\n");
    }
}

// The two modes stand before the argument that fails, yet nothing is printed, not even PROGRAM
// EXIT: parsing has to finish before a mode starts. The library is already initialised by then, as
// the trace shows.
TEST_F(Order, AFailedParseRunsNoMode) {
    auto r = run("", {"--extcap-dlts", "--extcap-interfaces", "--bitrate", "5"}, -1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, "");
    EXPECT_EQ(r.trace, "vornInitializeLibrary() = 0\n");
}

// Neither an empty command line nor --help needs the library, but initialisation still happens,
// and it is the only call.
TEST_F(Order, TheLibraryIsInitialisedOnEveryRun) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
        write_file(path("trace.txt"), "");
        auto r = run("", args, -1);
        EXPECT_EQ(r.trace, "vornInitializeLibrary() = 0\n");
    }
}

} // namespace
