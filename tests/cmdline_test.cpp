// The command-line parser: what each option stores, logs and returns.
#include "cmdline.h"
#include "extcap.h"
#include "log.h"
#include "support/capture_output.h"
#include "support/log_to_memory.h"
#include "support/run_program.h"
#include "vorn.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct parsed {
    int result;
    std::string out; // standard output
    cmdline cmd;
};

// Takes the arguments by value, as the program name has to go in front: the parser gets them in
// the shape of main's argv. argv holds bare pointers, so the strings must stay in scope until the
// parser returns.
parsed parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "orvane_can_extcap");
    std::vector<char *> argv = argument_vector(arguments);
    parsed p{};
    init_cmdline(&p.cmd);
    // The capture works on descriptor 1, so it covers the notices and the usage text. Log lines go
    // to logging_file and are checked separately through logged().
    p.out = capture_fd_output(1, [&] {
        p.result = parse_arguments(static_cast<int>(arguments.size()), argv.data(), &p.cmd);
    });
    return p;
}

// Names the fields in which two records differ, so a failure says what changed.
std::string record_difference(const cmdline &got, const cmdline &want) {
    // Compares the records byte by byte, padding and the bytes behind a text's terminator
    // included. It therefore needs two records that went through init_cmdline, and an expected
    // text has to be written into the field the way strcpy does it. A difference comes out as a
    // byte offset, which offsetof can match to a member.
    const auto *a = reinterpret_cast<const unsigned char *>(&got);
    const auto *b = reinterpret_cast<const unsigned char *>(&want);
    std::string diff;
    for (size_t i = 0; i < sizeof(cmdline); i++)
        if (a[i] != b[i])
            diff += " byte " + std::to_string(i);
    return diff;
}

// Printed once for each argument that the parser does not know. An unknown option with a value
// yields two notices, because the value is then looked at as an argument of its own. Notices alone
// leave the result at 0.
std::string notice(const std::string &argument) {
    return "Could not interpret argument: " + argument +
           "\nCheck the usage of the program with --help\n";
}

struct parse_case {
    const char *what;
    std::vector<std::string> arguments;
    int result;
    std::string log;                         // at level 5
    // Starts from the defaults, so a case names just the fields it expects to change, and a change
    // to another field still fails the comparison.
    std::function<void(cmdline &)> expected; // the defaults, changed as the case expects
    std::string out = "";
};

void PrintTo(const parse_case &c, std::ostream *os) {
    *os << c.what;
}

void no_change(cmdline &) {}

// The two lengths on either side of the 255-byte limit. The letters differ, so text from a refused
// value would show up in the record.
const std::string s255(255, 'p');
const std::string s256(256, 'q');

// An error does not stop the scan: later options are still read, and the result stays 1 once a
// value has failed. Two kinds of error leave it at 0, a missing value for one of the two CAN FD
// rates and a negative text for an unsigned option. The values around 2^32 check that ranges are
// tested before narrowing: 4294967299 is 2^32 + 3 and would become the accepted 3 in 32 bits.
const parse_case parse_cases[] = {
    {"no arguments", {}, 0, "", no_change},
    {"a single leading dash makes a value",
     {"--bitrate", "-3"},
     0,
     "[DEBUG]: --bitrate = -3\n",
     [](cmdline &c) { c.bitrate = -3; }},
    {"bitrate 0 is out of range",
     {"--bitrate", "0"},
     1,
     "[ERROR]: Parameter 0 not in range for argument --bitrate\n",
     no_change},
    {"a missing value fails, the next option is still read",
     {"--bitrate", "--canfd"},
     1,
     "[ERROR]: --bitrate needs a parameter. Check usage with --help.\n[DEBUG]: --canfd = 1\n",
     [](cmdline &c) { c.canfd = 1; }},
    {"the arbitration rate may come without a value",
     {"--bitrate_arbitration_phase"},
     0,
     "[ERROR]: --bitrate_arbitration_phase needs a parameter. Check usage with --help.\n",
     no_change},
    {"the data rate may come without a value",
     {"--bitrate_data_phase", "--silent"},
     0,
     "[ERROR]: --bitrate_data_phase needs a parameter. Check usage with --help.\n"
     "[DEBUG]: --silent = 1\n",
     [](cmdline &c) { c.silent = 1; }},
    {"but a refused arbitration rate fails",
     {"--bitrate_arbitration_phase", "-999"},
     1,
     "[ERROR]: Parameter -999 not in range for argument --bitrate_arbitration_phase\n",
     no_change},
    {"microsecond time stamps",
     {"--timestamp_resolution", "6"},
     0,
     "[DEBUG]: --timestamp_resolution = 6\n",
     [](cmdline &c) { c.timestamp_resolution = 6; }},
    {"the resolution takes 3 and 6 only, not what lies between",
     {"--timestamp_resolution", "6", "--timestamp_resolution", "4", "--timestamp_resolution", "5"},
     1,
     "[DEBUG]: --timestamp_resolution = 6\n"
     "[ERROR]: Parameter 4 not in range for argument --timestamp_resolution\n"
     "[ERROR]: Parameter 5 not in range for argument --timestamp_resolution\n",
     [](cmdline &c) { c.timestamp_resolution = 6; }},
    {"nor beyond: nanoseconds, seconds, 2^32 + 3",
     {"--timestamp_resolution", "9", "--timestamp_resolution", "0", "--timestamp_resolution",
      "4294967299"},
     1,
     "[ERROR]: Parameter 9 not in range for argument --timestamp_resolution\n"
     "[ERROR]: Parameter 0 not in range for argument --timestamp_resolution\n"
     "[ERROR]: Parameter 4294967299 not in range for argument --timestamp_resolution\n",
     no_change},
    {"a resolution without its value fails, as the bit rate does",
     {"--timestamp_resolution", "--silent"},
     1,
     "[ERROR]: --timestamp_resolution needs a parameter. Check usage with --help.\n"
     "[DEBUG]: --silent = 1\n",
     [](cmdline &c) { c.silent = 1; }},
    {"a resolution that is no number",
     {"--timestamp_resolution", "us"},
     1,
     "[ERROR]: --timestamp_resolution only takes numbers.\n",
     no_change},
    {"a negative text for an unsigned option is refused without failing",
     {"--tseg1_advanced", "-5"},
     0,
     "[ERROR]: --tseg1_advanced don't take negative numbers.\n",
     no_change},
    {"minus zero is zero",
     {"--tseg1_advanced", "-0"},
     0,
     "[DEBUG]: --tseg1_advanced = 0\n",
     no_change},
    {"reading stops at the first non-digit",
     {"--extcap-interface", "5x"},
     0,
     "[DEBUG]: --extcap-interface = 5\n",
     [](cmdline &c) { c.channel = 5; }},
    {"no number at all",
     {"--extcap-interface", "x5"},
     1,
     "[ERROR]: --extcap-interface only takes numbers.\n",
     no_change},
    {"an empty value is no number",
     {"--tseg2_advanced", ""},
     1,
     "[ERROR]: --tseg2_advanced only takes numbers.\n",
     no_change},
    {"leading blanks and a plus sign are read",
     {"--bitrate", " -4", "--sjw_advanced", "+7"},
     0,
     "[DEBUG]: --bitrate = -4\n[DEBUG]: --sjw_advanced = 7\n",
     [](cmdline &c) {
         c.bitrate = -4;
         c.sjw_advanced = 7;
     }},
    {"a number beyond long overflows",
     {"--extcap-interface", "99999999999999999999"},
     1,
     "[ERROR]: --extcap-interface encountered an error. Error Numerical result out of range\n",
     no_change},
    {"an unsigned number beyond unsigned long overflows",
     {"--sjw_advanced", "18446744073709551616"},
     1,
     "[ERROR]: --sjw_advanced encountered an error. Error Numerical result out of range\n",
     no_change},
    {"a channel of 2^32 is not channel 0",
     {"--extcap-interface", "4294967296"},
     1,
     "[ERROR]: Parameter 4294967296 not in range for argument --extcap-interface\n",
     no_change},
    {"2^32 + 1 sampling points are not 1",
     {"--nr_sampling_points_advanced", "4294967297"},
     1,
     "[ERROR]: Parameter 4294967297 not in range for argument --nr_sampling_points_advanced\n",
     no_change},
    {"minus 2^32 is negative, not zero",
     {"--prop_data_advanced", "-4294967296"},
     0,
     "[ERROR]: --prop_data_advanced don't take negative numbers.\n",
     no_change},
    {"a refused value keeps the earlier one",
     {"--bitrate", "-1", "--bitrate", "-10"},
     1,
     "[DEBUG]: --bitrate = -1\n[ERROR]: Parameter -10 not in range for argument --bitrate\n",
     [](cmdline &c) { c.bitrate = -1; }},
    {"the last accepted value stands",
     {"--bitrate", "-1", "--bitrate", "-9"},
     0,
     "[DEBUG]: --bitrate = -1\n[DEBUG]: --bitrate = -9\n",
     [](cmdline &c) { c.bitrate = -9; }},
    {"the version's two numbers",
     {"--extcap-version=4.2"},
     0,
     "[DEBUG]: --extcap-version = 4.2\n",
     [](cmdline &c) {
         // Both numbers must be readable before either is stored; the version cases with one
         // number or an oversized one leave the fields at their defaults.
         c.version_major = 4;
         c.version_minor = 2;
     }},
    {"a version with one number",
     {"--extcap-version=4"},
     0,
     "[WARNING]: Could not retreive version.\n",
     no_change},
    {"a version too large for an int",
     {"--extcap-version=4294967296.1"},
     0,
     "[WARNING]: Could not retreive version.\n",
     no_change},
    {"the version needs its equals sign",
     {"--extcap-version"},
     0,
     "",
     no_change,
     notice("--extcap-version")},
    {"a 255-byte text is stored whole",
     {"--fifo", s255},
     0,
     "[DEBUG]: --fifo = " + s255 + "\n",
     [](cmdline &c) { strcpy(c.fifo, s255.c_str()); }},
    {"a 256-byte text is refused and the field keeps its text",
     {"--fifo", "old", "--fifo", s256},
     1,
     "[DEBUG]: --fifo = old\n[ERROR]: --fifo string is to large, it is limited to 255 bytes.\n",
     [](cmdline &c) { strcpy(c.fifo, "old"); }},
    {"a text without value",
     {"--extcap-control-out", "--capture"},
     1,
     "[ERROR]: --extcap-control-out needs a parameter.\n[DEBUG]: --capture = 1\n",
     [](cmdline &c) { c.do_capture = 1; }},
    {"a help request in a value position is a value",
     {"--fifo", "-h"},
     0,
     "[DEBUG]: --fifo = -h\n",
     [](cmdline &c) { strcpy(c.fifo, "-h"); }},
    {"the log options are unknown to this parser",
     {"--log", "--log_level", "3", "--logfile", "/tmp/x.log"},
     0,
     "",
     no_change,
     notice("--log") + notice("--log_level") + notice("3") + notice("--logfile") +
         notice("/tmp/x.log")},
    {"every flag, each with its DEBUG line",
     {"--extcap-interfaces", "--extcap-dlts", "--extcap-config", "--capture", "--silent", "--canfd",
      "--advanced_bus_conf_canfd", "--advanced_bus_conf", "--pcapng_interface_info"},
     0,
     "[DEBUG]: --extcap-interfaces\n[DEBUG]: --extcap-dlts = 1\n[DEBUG]: --extcap-config = 1\n"
     "[DEBUG]: --capture = 1\n[DEBUG]: --silent = 1\n[DEBUG]: --canfd = 1\n"
     "[DEBUG]: --advanced_bus_conf_brs = 1\n[DEBUG]: --advanced_bus_conf = 1\n"
     "[DEBUG]: --pcapng_interface_info = 1\n",
     [](cmdline &c) {
         c.do_interfaces = c.do_dlts = c.do_config = c.do_capture = c.silent = c.canfd = 1;
         c.advanced_bus_conf_canfd = c.advanced_bus_conf = c.pcapng_interface_info = 1;
     }},
    {"an empty argument is unrecognised", {""}, 0, "", no_change, notice("")},
    {"options are case-sensitive", {"--CANFD"}, 0, "", no_change, notice("--CANFD")},
    {"a capture filter is stored as it is, unchecked, and marked given",
     {"--extcap-capture-filter", "nonsense"},
     0,
     "[DEBUG]: --extcap-capture-filter = nonsense\n",
     [](cmdline &c) {
         // The marker is kept apart from the text because an empty filter is also a given one,
         // which the empty text alone could not show.
         strcpy(c.capture_filter, "nonsense");
         c.capture_filter_given = TEXT_TAKEN;
     }},
    {"an empty capture filter counts as given",
     {"--extcap-capture-filter", ""},
     0,
     "[DEBUG]: --extcap-capture-filter = \n",
     [](cmdline &c) { c.capture_filter_given = TEXT_TAKEN; }},
    {"a capture filter too long is refused, and marked so",
     {"--extcap-capture-filter", "1:1", "--extcap-capture-filter", s256},
     1,
     "[DEBUG]: --extcap-capture-filter = 1:1\n"
     "[ERROR]: --extcap-capture-filter string is to large, it is limited to 255 bytes.\n",
     [](cmdline &c) {
         // Text and marker describe different arguments here: the text is still the earlier 1:1,
         // while the marker reports the later filter as too long. Code that uses the filter has to
         // look at the marker first.
         strcpy(c.capture_filter, "1:1");
         c.capture_filter_given = TEXT_TOO_LONG;
     }},
    {"a capture filter without value is not given",
     {"--extcap-capture-filter", "--extcap-dlts"},
     1,
     "[ERROR]: --extcap-capture-filter needs a parameter.\n[DEBUG]: --extcap-dlts = 1\n",
     [](cmdline &c) { c.do_dlts = 1; }},
    {"names the usage text shows but the parser does not take",
     {"--phase1_advanced", "3"},
     0,
     "",
     no_change,
     notice("--phase1_advanced") + notice("3")},
};

// LogToMemory is already a test fixture, so the parameter is added through WithParamInterface and
// not through TestWithParam.
class ParseTable : public LogToMemory, public ::testing::WithParamInterface<parse_case> {};

TEST_P(ParseTable, StoresLogsAndReturns) {
    const parse_case &c = GetParam();
    parsed p = parse(c.arguments);
    // Built by the same init_cmdline as the parsed record and then changed by the case, so the
    // byte comparison below reports nothing but what parsing did.
    cmdline want;
    init_cmdline(&want);
    c.expected(want);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(logged(), c.log);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(record_difference(p.cmd, want), "") << "record differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTable, ::testing::ValuesIn(parse_cases));

// What the program offers Wireshark: the options of channel 0 of the default world, which
// offers every one, as its configuration answer lists them.
struct offered_option {
    std::string call, type;
    // Also the list of values tried in AreTakenWithEveryValueTheDialogOffers. It stays empty for
    // an option that has no selector, numeric default or range.
    std::vector<std::string> values;   // a selector's values; a number's default, range ends
    long long lowest = 0, highest = 0; // a number's {range=}
    bool ranged = false;
};

std::vector<offered_option> offered_options() {
    // The library must be initialised before extcap_config(0) asks it about the channel. The
    // answer goes to standard output, hence the capture of descriptor 1.
    vornInitializeLibrary();
    std::istringstream lines(capture_fd_output(1, [] { extcap_config(0); }));
    std::vector<offered_option> offered;
    // Maps an option's number to its index in `offered`, since value lines name their option by
    // number. An index stays good when push_back moves the elements; a pointer would not.
    std::map<std::string, size_t> by_number;
    const std::regex arg("^arg \\{number=(\\d+)\\}\\{call=([^}]*)\\}.*\\{type=([a-z]+)\\}");
    const std::regex value("^value \\{arg=(\\d+)\\}\\{value=([^}]*)\\}");
    const std::regex number_default("\\{default=(\\d+)\\}"), range("\\{range=(\\d+),(\\d+)\\}");
    // Its matches point into `line`, and each search overwrites them, even one that fails. What is
    // needed from a match has to be copied before the next search.
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, arg)) {
            by_number[m[1]] = offered.size();
            // Copies the call and type out of m before the searches for a default and a range
            // replace its contents.
            offered.push_back({m[2], m[3], {}});
            // Valid for this line only, as the next push_back may move the elements.
            offered_option &o = offered.back();
            if (o.type == "unsigned" && std::regex_search(line, m, number_default))
                o.values.push_back(m[1]);
            if (std::regex_search(line, m, range)) {
                o.ranged = true;
                o.lowest = std::stoll(m[1]);
                o.highest = std::stoll(m[2]);
                // The two ends join the values to try, so the parser must accept both; one step
                // beyond them is tried separately.
                o.values.push_back(m[1]);
                o.values.push_back(m[2]);
            }
        } else if (std::regex_search(line, m, value)) {
            // Both at() calls throw if a value line names an option that no earlier arg line
            // introduced, so such an answer fails the test instead of being dropped.
            offered.at(by_number.at(m[1])).values.push_back(m[2]);
        }
    }
    return offered;
}

// The arguments Wireshark passes for `option` set to `value`.
std::vector<std::string> passed(const offered_option &option, const std::string &value) {
    // A flag is passed by its name alone; a value behind it would count as a separate, unknown
    // argument.
    if (option.type == "boolflag")
        return {option.call};
    return {option.call, value};
}

class OfferedOptions : public LogToMemory {
  protected:
    // The log pre-scan's take of the arguments: whether the record changed. The log level
    // starts beyond its range, so that any level taken shows.
    bool prescan_takes(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "orvane_can_extcap");
        std::vector<char *> argv = argument_vector(arguments);
        cmdline cmd, before;
        init_cmdline(&cmd);
        // The default level is 2, so taking --log_level 2 would leave the record unchanged and
        // look like a refusal. From 99, each level that is taken makes a difference.
        cmd.log_level = 99;
        before = cmd;
        FILE *log = logging_file; // --log tries to open the (empty) file name and fails
        // Capturing descriptor 2 keeps what the pre-scan writes to standard error out of the
        // test's output; the captured text is not looked at.
        capture_fd_output(2, [&] { init_logfile(int(arguments.size()), argv.data(), &cmd); });
        // Puts back the fixture's log file, in which the checks that follow look for the parser's
        // lines.
        logging_file = log;
        return record_difference(cmd, before) != "";
    }
};

// Every option Wireshark is offered is taken, with every value its dialog offers: by the
// parser, which stores and logs it, or, for the log options, by the log pre-scan. A number
// range offered is the parser's own: its ends are taken, beyond them refused.
TEST_F(OfferedOptions, AreTakenWithEveryValueTheDialogOffers) {
    const auto offered = offered_options();
    // Guards the loop below: if the answer's format changed and the expressions no longer matched,
    // the loop would have nothing to check and would pass.
    ASSERT_EQ(offered.size(), 27u) << "channel 0 offers every option";
    for (const offered_option &o : offered) {
        std::vector<std::string> values = o.values;
        // Options without listed values still need one attempt. For a boolflag the "1" merely
        // drives the loop once, as passed() leaves it out.
        if (values.empty())
            values.push_back(o.type == "fileselect" ? "/tmp/run.log" : "1");
        for (const std::string &v : values) {
            SCOPED_TRACE(o.call + " " + v);
            parsed p = parse(passed(o, v));
            // Exactly these notices and nothing more mean that the parser knows neither the option
            // nor its value. The option then has to belong to the log pre-scan, and the parser
            // checks below do not apply to it.
            if (p.out == notice(o.call) + (o.type == "boolflag" ? "" : notice(v))) {
                EXPECT_TRUE(prescan_takes(passed(o, v))) << "taken by neither pass";
                continue;
            }
            EXPECT_EQ(p.result, 0);
            EXPECT_EQ(p.out, "");
            cmdline defaults;
            init_cmdline(&defaults);
            // Flags are judged by a change in the record, because their log lines have no common
            // form: --extcap-interfaces logs no value. The other options must log the value
            // exactly as the dialog offers it.
            if (o.type == "boolflag")
                EXPECT_NE(record_difference(p.cmd, defaults), "");
            else
                EXPECT_NE(logged().find("[DEBUG]: " + o.call + " = " + v + "\n"), std::string::npos)
                    << logged();
        }
        if (!o.ranged)
            continue;
        // One step outside each end must be refused. With the values tried above, this pins the
        // parser's range to the offered one from both sides.
        for (long long beyond : {o.lowest - 1, o.highest + 1}) {
            SCOPED_TRACE(o.call + " " + std::to_string(beyond));
            EXPECT_EQ(parse({o.call, std::to_string(beyond)}).result, 1);
        }
    }
}

TEST(Defaults, AreTheRecordsOwn) {
    cmdline cmd;
    // Fills the record with a non-zero pattern first, so a field that init_cmdline leaves alone
    // shows up. In a record that happened to be zero, the checks for 0 and for empty texts would
    // pass without it.
    memset(&cmd, 0x5a, sizeof cmd);
    init_cmdline(&cmd);
    EXPECT_STREQ(cmd.app_name, "Orvane Extcap (Wireshark)");
    EXPECT_EQ(cmd.channel, -1);
    // The three rate defaults are the ones that reach the library in the channel set-up tests when
    // no rate is given.
    EXPECT_EQ(cmd.bitrate, -2);
    EXPECT_EQ(cmd.bitrate_arbitration_phase, -1001);
    EXPECT_EQ(cmd.bitrate_data_phase, -1005);
    EXPECT_EQ(cmd.timestamp_resolution, 3) << "milliseconds";
    EXPECT_STREQ(cmd.fifo, "");
    EXPECT_STREQ(cmd.logfile, "");
    EXPECT_STREQ(cmd.control_in, "");
    EXPECT_STREQ(cmd.control_out, "");
    EXPECT_STREQ(cmd.capture_filter, "");
    EXPECT_EQ(cmd.capture_filter_given, TEXT_ABSENT);
    EXPECT_EQ(cmd.log_level, 2u) << "WARNING, as Wireshark's dialog shows it";
    EXPECT_EQ(cmd.nr_sampling_points_advanced, 0u);
    // The bitwise OR is 0 only if every one of these flags is 0, so one check covers them all,
    // though a failure does not say which flag was set.
    EXPECT_EQ(cmd.do_capture | cmd.do_config | cmd.do_dlts | cmd.do_interfaces | cmd.canfd |
                  cmd.silent | cmd.log | cmd.pcapng_interface_info,
              0);
}

TEST(IsNotArgument, TellsValuesFromOptions) {
    const struct {
        const char *text;
        // Two leading dashes make an option, even "--" alone; a single dash does not. That is why
        // -3 can be a bit rate and -h after --fifo is a file name. A null pointer counts as no
        // value, which covers an option at the end of the arguments.
        int value;
    } cases[] = {{nullptr, 0}, {"", 1},   {"5", 1},  {"-", 1},
                 {"-3", 1},    {"-h", 1}, {"--", 0}, {"--canfd", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(is_not_argument(c.text), c.value) << (c.text ? c.text : "(null)");
}

class Help : public LogToMemory {};

TEST_F(Help, EachFormPrintsTheUsageAndFails) {
    std::string usage_out = capture_fd_output(1, [] { usage(); });
    // Checks the start and the last 44 characters of the directly printed usage before it serves
    // as the reference, so an empty or cut-off capture cannot match itself below.
    ASSERT_EQ(usage_out.substr(0, 8), "Usage: \n");
    ASSERT_EQ(usage_out.substr(usage_out.size() - 44),
              "\t-?                 Show this help messege.\n");
    for (const char *form : {"-?", "--help", "-h"}) {
        parsed p = parse({form});
        EXPECT_EQ(p.result, 1) << form;
        EXPECT_EQ(p.out, usage_out) << form;
    }
}

TEST_F(Help, StopsTheScanButKeepsWhatCameBefore) {
    // The bit rate of 0 is a probe: read after -h it would log a range error. The log must hold
    // the --canfd line alone, and --silent must stay unset.
    parsed p = parse({"--canfd", "-h", "--silent", "--bitrate", "0"});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.cmd.canfd, 1);
    EXPECT_EQ(p.cmd.silent, 0);
    EXPECT_EQ(logged(), "[DEBUG]: --canfd = 1\n");
}

TEST_F(Help, AfterAnOptionMissingItsValueIsStillAHelpRequest) {
    // --help starts with two dashes, so --fifo does not take it as its value but reports that one
    // is missing. The argument is then read as an option and prints the usage. Compare --fifo -h
    // in the table above, which stores "-h".
    parsed p = parse({"--fifo", "--help"});
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out.substr(0, 8), "Usage: \n");
    EXPECT_EQ(logged(), "[ERROR]: --fifo needs a parameter.\n");
}

} // namespace
