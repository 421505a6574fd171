// The built program run as a child process: standard output and error, exit status and
// log file, byte for byte.
#include "support/scenario.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Starts the built program with a list of arguments and compares everything it leaves behind with
// a written record. Each row of the table holds the arguments and the expected output, error text,
// exit status and log. The log's path is known only once a test has its temporary folder, so rows
// carry "@LOG", which is replaced in the arguments and in the expected output alike before
// comparing. The fixture makes that folder before a test and removes it afterwards. Two further
// tests cover a linked log path and the help text, which do not fit the table.
const std::string log_notices =
    notice("--log") + notice("--log_level") + notice("4") + notice("--logfile") + notice("@LOG");

// How the check of a capture filter refuses one: the reason, then the syntax.
std::string refused_filter(std::string reason) {
    // Standard output gets the reason with a capital, "Element 2 is empty. Syntax: ...", while the
    // log rows expect the same reason in lower case after "Invalid capture filter: ". The string
    // is a copy, so the caller's text is unchanged.
    reason[0] = char(toupper(reason[0]));
    return reason +
           ". Syntax: comma-separated <can_id>:<can_mask>, <can_id>~<can_mask>, #<error_mask> or "
           "j (join), in hexadecimal; an 8-digit can_id is extended. Example: "
           "123:7FF,#FFFFFFFF\n";
}

// An empty log and "-" are different expectations: the first wants a log file with its first line
// and nothing more, the second wants no log text at all.
struct transcript {
    const char *what;
    std::vector<std::string> arguments; // "@LOG" stands for the log file's path
    std::string out;
    std::string err;
    int status;
    std::string log; // the log after its first line; "-" when no log file may exist
};

void PrintTo(const transcript &t, std::ostream *os) {
    *os << t.what;
}

// The rows copy log_notices while they are being initialised, so it must stay defined above them.
// Three endings are told apart: an ordinary run prints "PROGRAM EXIT" with status 0, a failed
// parse leaves that line out and gives 255, and a refused capture filter prints its one line with
// status 0. Trouble with the log does not stop the run: it adds to standard error and the closing
// line still comes. The filter "1:1," with 252 letters is 256 bytes, one more than is taken.
const transcript transcripts[] = {
    {"no arguments", {}, "PROGRAM EXIT \n", "", 0, "-"},
    {"unknown arguments do not fail the run",
     {"--nonsense", "x"},
     notice("--nonsense") + notice("x") + "PROGRAM EXIT \n",
     "",
     0,
     "-"},
    {"--log without a file: both messages, then the run goes on",
     {"--log"},
     notice("--log") + "PROGRAM EXIT \n",
     "Creation of log file failed.\nCould not initialize error file\n.",
     0,
     "-"},
    {"a log file that cannot be created",
     {"--log", "--logfile", "/nonexistent/folder/x.log", "--extcap-version=4.0"},
     notice("--log") + notice("--logfile") + notice("/nonexistent/folder/x.log") +
         "PROGRAM EXIT \n",
     "Creation of log file failed.\nCould not initialize error file\n.",
     0,
     "-"},
    {"a bad log level still opens the log",
     {"--log", "--log_level", "9", "--logfile", "@LOG"},
     notice("--log") + notice("--log_level") + notice("9") + notice("--logfile") + notice("@LOG") +
         "PROGRAM EXIT \n",
     "Could not initialize error file\n.",
     0,
     ""},
    {"what the parser stores, at DEBUG",
     {"--log", "--log_level", "4", "--logfile", "@LOG", "--extcap-version=4.0", "--bitrate", "-1",
      "--fifo", "/tmp/f"},
     log_notices + "PROGRAM EXIT \n",
     "",
     0,
     "[DEBUG]: --extcap-version = 4.0\n[DEBUG]: --bitrate = -1\n[DEBUG]: --fifo = /tmp/f\n"},
    {"a failed parse ends the run with its line and no closing line",
     {"--log", "--log_level", "4", "--logfile", "@LOG", "--bitrate", "0", "--extcap-dlts"},
     log_notices,
     "",
     255,
     "[ERROR]: Parameter 0 not in range for argument --bitrate\n"
     "[DEBUG]: --extcap-dlts = 1\n"
     "[ERROR]: Parsing arguments encountered an error\n"},
    {"at level 1 only errors",
     {"--bitrate", "--log", "--log_level", "1", "--logfile", "@LOG", "--canfd"},
     notice("--log") + notice("--log_level") + notice("1") + notice("--logfile") + notice("@LOG"),
     "",
     255,
     "[ERROR]: --bitrate needs a parameter. Check usage with --help.\n"
     "[ERROR]: Parsing arguments encountered an error\n"},
    // Wireshark checks a capture filter as it is typed: silence means valid, and the first
    // line of anything else is shown to the user.
    {"a valid capture filter gets no answer at all",
     {"--extcap-capture-filter", "123:7FF,12345678:DFFFFFFF,0~0,#FFFFFFFF,j", "--extcap-interface",
      "0"},
     "",
     "",
     0,
     "-"},
    {"an empty capture filter is valid",
     {"--extcap-interface", "0", "--extcap-capture-filter", ""},
     "",
     "",
     0,
     "-"},
    {"an invalid capture filter gets one line: what is wrong, and the syntax",
     {"--extcap-interface", "0", "--extcap-capture-filter", "123:7FF,12x:7FF"},
     refused_filter("in element 2 the can_id \"12x\" is not 1 to 8 hexadecimal digits"),
     "",
     0,
     "-"},
    {"a capture filter too long to take is invalid, not silently valid",
     {"--extcap-interface", "0", "--extcap-capture-filter", "1:1," + std::string(252, 'j')},
     refused_filter("the filter is longer than 255 bytes"),
     "",
     0,
     "-"},
    {"the check logs the reason",
     {"--log", "--log_level", "4", "--logfile", "@LOG", "--extcap-capture-filter", "x",
      "--extcap-interface", "0"},
     log_notices + refused_filter("element 1 \"x\" is not a filter element"),
     "",
     0,
     "[DEBUG]: --extcap-capture-filter = x\n"
     "[DEBUG]: --extcap-interface = 0\n"
     "[ERROR]: Invalid capture filter: element 1 \"x\" is not a filter element\n"},
    {"a capture filter too long for the command line: the parser's lines, then the reason",
     {"--log", "--log_level", "1", "--logfile", "@LOG", "--extcap-capture-filter",
      std::string(256, 'j')},
     notice("--log") + notice("--log_level") + notice("1") + notice("--logfile") + notice("@LOG") +
         refused_filter("the filter is longer than 255 bytes"),
     "",
     0,
     "[ERROR]: --extcap-capture-filter string is to large, it is limited to 255 bytes.\n"
     "[ERROR]: Parsing arguments encountered an error\n"
     "[ERROR]: Invalid capture filter: the filter is longer than 255 bytes\n"},
    {"a discovery answer with a valid capture filter ends as ever",
     {"--extcap-capture-filter", "1:1", "--extcap-dlts"},
     "dlt {number=227}{name=CAN_SOCKETCAN}{display=OrvaneCAN}\nPROGRAM EXIT \n",
     "",
     0,
     "-"},
    {"an invalid capture filter ends the run before any discovery answer",
     {"--extcap-dlts", "--extcap-capture-filter", "1:1,"},
     refused_filter("element 2 is empty"),
     "",
     0,
     "-"},
};

// A test with a folder of its own.
class ProgramRun : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = make_temp_dir("program");
    }
    void TearDown() override {
        remove_tree(dir);
    }
};

class Transcript : public ProgramRun, public ::testing::WithParamInterface<transcript> {};

// Replaces each occurrence from left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text is not replaced again: "a" to "aa" turns "aba" into
// "aabaa" and ends. The searched text must not be empty, since an empty one is found at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(Transcript, OutputErrorStatusAndLog) {
    const transcript &t = GetParam();
    std::string log_path = dir + "/run.log";
    std::vector<std::string> arguments;
    // The marker is replaced inside an argument too, not just where it is the whole of it.
    for (const auto &a : t.arguments)
        arguments.push_back(replace_all(a, "@LOG", log_path));
    program_result r = run_extcap(arguments);
    // Notices repeat the arguments, so the expected output needs the same real path that the
    // program was given.
    EXPECT_EQ(r.out, replace_all(t.out, "@LOG", log_path));
    EXPECT_EQ(r.err, t.err);
    EXPECT_EQ(r.status, t.status);
    std::string log = read_file(log_path);
    // Rows without a log stop here, because the check below insists on a first line.
    if (t.log == "-") {
        EXPECT_EQ(log, "");
        return;
    }
    std::smatch head;
    // The time differs from run to run, so only its length of 24 characters is checked, and what
    // follows is compared exactly. The match refers into log, which therefore has to stay alive
    // and unchanged until the suffix is read. A failed match must end the test, as there would be
    // no suffix to compare.
    ASSERT_TRUE(std::regex_search(log, head, std::regex("^Log started .{24}\n\n"))) << log;
    EXPECT_EQ(head.suffix().str(), t.log);
}

INSTANTIATE_TEST_SUITE_P(Runs, Transcript, ::testing::ValuesIn(transcripts));

// A log path where someone else planted a symbolic link (in a folder all users write to)
// fails as a log file that cannot be created, and the file the link points at keeps what it
// held.
TEST_F(ProgramRun, APlantedLinkAsLogFileFailsAsOneThatCannotBeCreated) {
    const std::string victim = dir + "/victim", link = dir + "/orvane.log";
    write_file(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Level 4 is valid, so the link is the only reason for the log to fail.
    program_result r = run_extcap({"--log", "--logfile", link, "--log_level", "4"});
    // The closing line is expected as well: the run carries on without a log, hence the status 0
    // below.
    EXPECT_EQ(r.out, notice("--log") + notice("--logfile") + notice(link) + notice("--log_level") +
                         notice("4") + "PROGRAM EXIT \n");
    EXPECT_EQ(r.err, "Creation of log file failed.\nCould not initialize error file\n.");
    EXPECT_EQ(r.status, 0);
    // Unchanged content shows that the target was neither emptied nor given the log's first line.
    EXPECT_EQ(read_file(victim), "precious\n");
}

TEST(Help, PrintsTheUsageAndFailsWithoutClosingLine) {
    for (const char *form : {"--help", "-h", "-?"}) {
        // The help option stands between two others, to show that it wins wherever it comes: the
        // output must begin with the usage, with no answer to --extcap-interfaces before it.
        program_result r = run_extcap({"--extcap-interfaces", form, "--capture"});
        EXPECT_EQ(r.status, 255) << form;
        EXPECT_EQ(r.err, "");
        // Forty characters reach just past the blank line, to the first letter of the next
        // paragraph.
        EXPECT_EQ(r.out.substr(0, 40), "Usage: \n\torvane_can_extcap [commands]\n\nC");
        // The last two help lines are 44 characters each, 88 together. Since the output has to end
        // with them, a closing "PROGRAM EXIT" line would fail the test.
        EXPECT_EQ(r.out.substr(r.out.size() - 88),
                  "\t-h                 Show this help messege.\n"
                  "\t-?                 Show this help messege.\n");
    }
}

} // namespace
