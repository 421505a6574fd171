// Levelled log lines and the log pre-scan of the command line.
#include "cmdline.h"
#include "log.h"
#include "support/capture_output.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the log writer and the early scan of the command line that opens the log. The LogDump
// tests set logging_level by hand and call log_dump on temporary streams, comparing the text that
// comes out. The Prescan tests hand init_logfile an argument list and then look at its result, its
// standard error, the two globals logging_file and logging_level, and the file on disk. Both
// globals outlive a test, so the teardowns put them back; a test that left a level or an open file
// behind would change what the next one sees. Two tables run through the same prescan step, one
// varying what lies at the log's path and the other the options.
class LogDump : public ::testing::Test {
  protected:
    FILE *file = nullptr;
    void SetUp() override {
        file = tmpfile();
    }
    void TearDown() override {
        fclose(file);
        logging_level = 0;
    }
    std::string written() {
        return stream_contents(file);
    }
};

struct level_case {
    int flags;
    int32_t level;
    const char *lines;
};

// A flag's line is written once logging_level reaches its threshold: ERROR at 1, WARNING at 2,
// DEBUG at 3, INFO at 4. Several flags in one call give one line each, in that order and each
// judged by itself, so INFO | ERROR at level 3 gives the ERROR line alone.
TEST_F(LogDump, ThresholdsPrefixesAndOrder) {
    const level_case cases[] = {
        {ERROR, 1, "[ERROR]: m\n"},
        {ERROR, 0, ""},
        {WARNING, 1, ""},
        {WARNING, 2, "[WARNING]: m\n"},
        {DEBUG, 2, ""},
        {DEBUG, 3, "[DEBUG]: m\n"},
        {INFO, 3, ""},
        {INFO, 4, "[INFO]: m\n"},
        {INFO, 5, "[INFO]: m\n"},
        {ERROR | WARNING, 2, "[ERROR]: m\n[WARNING]: m\n"},
        {ERROR | WARNING | DEBUG | INFO, 4, "[ERROR]: m\n[WARNING]: m\n[DEBUG]: m\n[INFO]: m\n"},
        {ERROR | WARNING | DEBUG | INFO, 0, ""},
        {INFO | ERROR, 3, "[ERROR]: m\n"},
    };
    for (const auto &c : cases) {
        // A fresh stream for each case keeps the lines of earlier cases out of the comparison.
        FILE *out = tmpfile();
        logging_level = c.level;
        log_dump(out, c.flags, "%c\n", 'm');
        EXPECT_EQ(stream_contents(out), c.lines) << "flags " << c.flags << " level " << c.level;
        fclose(out);
    }
}

TEST_F(LogDump, WritesNothingWithoutAStream) {
    // Level 5 lets every flag through, so the zero results come from the null stream and not from
    // the threshold.
    logging_level = 5;
    EXPECT_EQ(log_dump(nullptr, ERROR, "x\n"), 0);
    EXPECT_EQ(log_put("x\n", nullptr), 0);
}

TEST_F(LogDump, CutsTheMessageAt495Characters) {
    logging_level = 5;
    // The message is 601 characters with its newline and only the first 495 come out, so the
    // newline is lost as well. The prefix does not count towards the 495.
    std::string message(600, 'a');
    message += "\n";
    log_dump(file, ERROR, "%s", message.c_str());
    EXPECT_EQ(written(), "[ERROR]: " + std::string(495, 'a'));
}

TEST_F(LogDump, KeepsA495CharacterMessageWhole) {
    logging_level = 5;
    // 494 letters and the newline make exactly 495, the longest message that keeps its line end.
    std::string message(494, 'b');
    log_dump(file, WARNING, "%s\n", message.c_str());
    EXPECT_EQ(written(), "[WARNING]: " + message + "\n");
}

TEST_F(LogDump, FlushesEveryLineAtOnce) {
    logging_level = 5;
    log_dump(file, INFO | DEBUG, "seen %d\n", 7);
    // Read through the descriptor, behind stdio's back: only flushed bytes are there.
    char buffer[64] = {};
    // pread takes its own offset, so the read starts at byte 0 wherever the writes left the
    // descriptor. The expected 31 bytes fit the buffer, and a failed read compares as an empty
    // string.
    ssize_t n = pread(fileno(file), buffer, sizeof buffer - 1, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
              "[DEBUG]: seen 7\n[INFO]: seen 7\n");
}

// init_logfile on a command line; it sets the process-wide globals, restored afterwards.
class Prescan : public ::testing::Test {
  protected:
    std::string dir;
    std::string path;
    cmdline cmd{};
    int result = -1;
    std::string err;

    void SetUp() override {
        char pattern[] = "/tmp/orvane-log-XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/run.log";
        init_cmdline(&cmd);
    }
    void TearDown() override {
        // A refused log path leaves logging_file null, and fclose must not be given that.
        if (logging_file != nullptr)
            fclose(logging_file);
        logging_file = nullptr;
        logging_level = 0;
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // The scan expects the program's name at index 0, so it is put in front and counted: {"--log"}
    // is passed on with a count of 2. The list is taken by value, which leaves the caller's
    // untouched. Descriptor 2 is captured during the call alone, so err holds just what the scan
    // printed.
    void prescan(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "orvane_can_extcap");
        std::vector<char *> argv = argument_vector(arguments);
        err = capture_fd_output(2, [&] {
            result = init_logfile(static_cast<int>(arguments.size()), argv.data(), &cmd);
        });
    }
    // The file is read back through a second stream, which cannot see bytes still in
    // logging_file's buffer; hence the flush first.
    std::string log() {
        if (logging_file != nullptr)
            fflush(logging_file);
        return read_whole(path);
    }
    // A file that cannot be opened gives a marker text, so that a missing file and an empty one
    // compare differently.
    static std::string read_whole(const std::string &file) {
        FILE *in = fopen(file.c_str(), "rb");
        if (in == nullptr)
            return "(no file)";
        std::string text = stream_contents(in);
        fclose(in);
        return text;
    }
};

// The day is padded with a blank, so both " 5" and "15" pass. Used with regex_match, the pattern
// must cover the whole text, which also proves that nothing follows the blank line.
const std::regex
    first_line("Log started [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d "
               "\\d{4}\n\n");

TEST_F(Prescan, OpensTheFileAndWritesItsFirstLine) {
    prescan({"--log", "--log_level", "3", "--logfile", path});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(logging_level, 3);
    EXPECT_TRUE(std::regex_match(log(), first_line)) << log();
    log_dump(logging_file, ERROR, "e\n");
    log_dump(logging_file, WARNING, "w\n");
    log_dump(logging_file, DEBUG, "d\n");
    log_dump(logging_file, INFO, "i\n");
    std::string text = log();
    // The leading newlines are the end of the first line and its blank line, so the three messages
    // must follow them directly. At level 3 the INFO message is dropped.
    const std::string tail = "\n\n[ERROR]: e\n[WARNING]: w\n[DEBUG]: d\n";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(Prescan, EmptiesAnExistingFile) {
    FILE *old = fopen(path.c_str(), "w");
    // The old content is far longer than the first line: had the file been overwritten without
    // being emptied, the leftover x's would fail the match.
    fputs(std::string(4000, 'x').c_str(), old);
    fclose(old);
    prescan({"--logfile", path, "--log"});
    EXPECT_TRUE(std::regex_match(log(), first_line)) << log();
}

TEST_F(Prescan, CreatesTheFileWithTheModeOfAPlainFopen) {
    // With 027 the group loses write and others lose everything, 0666 becoming 0640. The mask
    // belongs to the whole process, so it is put back right after the scan, before any check can
    // leave the test.
    const mode_t before = umask(027);
    prescan({"--log", "--logfile", path});
    umask(before);
    struct stat facts {};
    ASSERT_EQ(stat(path.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0640u); // 0666 less the umask
}

// What lies at the log's path before the pre-scan, beside another file of the user's
// ("victim"), which no log path may empty or create.
enum log_path_layout {
    NOTHING_THERE,
    LINK_TO_VICTIM,      // run.log -> victim
    LINK_TO_NEW_FILE,    // run.log -> victim, which does not exist yet
    LINKED_FOLDER_ABOVE, // the path passes linked -> real, a folder: only its last
                         // component must not be a link
    FIFO_UNREAD,         // run.log is a FIFO that nobody reads: no open waits for ever
};

struct log_path_case {
    const char *what;
    log_path_layout layout;
    bool opened;
};

// GoogleTest finds this by argument type, so it has to stay in the type's own namespace; a failure
// then shows the description and not the raw bytes.
void PrintTo(const log_path_case &c, std::ostream *os) {
    *os << c.what;
}

const log_path_case log_path_cases[] = {
    {"a new file", NOTHING_THERE, true},
    {"a link planted to another file", LINK_TO_VICTIM, false},
    {"a link planted to a file not yet there", LINK_TO_NEW_FILE, false},
    {"a link to a folder higher up the path", LINKED_FOLDER_ABOVE, true},
    {"a FIFO planted that nobody reads", FIFO_UNREAD, false},
};

class LogPath : public Prescan, public ::testing::WithParamInterface<log_path_case> {
  protected:
    std::string victim;
    void SetUp() override {
        Prescan::SetUp();
        victim = dir + "/victim";
    }
    // The base teardown closes the log and unlinks run.log, which removes a link itself and not
    // its target. Its rmdir fails while other entries remain, so remove_tree clears the victim and
    // the folders.
    void TearDown() override {
        Prescan::TearDown();
        remove_tree(dir);
    }
    // Builds the layout and returns the path to pass as --logfile. In LINK_TO_NEW_FILE the victim
    // is not written, so the link dangles.
    std::string logfile_for(log_path_layout layout) {
        if (layout != LINK_TO_NEW_FILE)
            write_file(victim, "precious\n");
        if (layout == LINK_TO_VICTIM || layout == LINK_TO_NEW_FILE) {
            EXPECT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        }
        if (layout == FIFO_UNREAD) {
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (layout != LINKED_FOLDER_ABOVE)
            return path;
        EXPECT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
        // The target is relative to the link's own folder, so the returned path leads to
        // real/run.log.
        EXPECT_EQ(symlink("real", (dir + "/linked").c_str()), 0);
        return dir + "/linked/run.log";
    }
};

TEST_P(LogPath, IsOpenedOnlyWhenItsLastComponentIsNoLink) {
    const log_path_case &c = GetParam();
    const std::string logfile = logfile_for(c.layout);
    prescan({"--log", "--logfile", logfile});
    EXPECT_EQ(result, c.opened ? 0 : 1);
    EXPECT_EQ(err, c.opened ? "" : "Creation of log file failed.\n"); // as any failed creation
    EXPECT_EQ(logging_file != nullptr, c.opened);
    // read_whole gets the path that was passed in, because log() reads run.log directly under dir,
    // and with the linked folder the log is not there.
    if (c.opened) {
        fflush(logging_file);
        EXPECT_TRUE(std::regex_match(read_whole(logfile), first_line)) << read_whole(logfile);
    }
    EXPECT_EQ(read_whole(victim), c.layout == LINK_TO_NEW_FILE ? "(no file)" : "precious\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LogPath, ::testing::ValuesIn(log_path_cases));

struct prescan_case {
    const char *what;
    std::vector<std::string> arguments; // "@" stands for the log file's path
    int result;
    int32_t level;
    bool file_opened;
    const char *err;
};

// Result and file are independent: level 9 gives 1, yet the log is opened at the default level 2.
// Where no file is opened the level stays 0, even for "--log_level 4" without --log. An option
// standing where a value belongs is not swallowed: in "--log_level --logfile @" the path still
// counts.
const prescan_case prescan_cases[] = {
    {"level 0 writes only the first line",
     {"--log", "--log_level", "0", "--logfile", "@"},
     0,
     0,
     true,
     ""},
    {"level 9 is refused, the default stands",
     {"--log", "--log_level", "9", "--logfile", "@"},
     1,
     2,
     true,
     ""},
    {"a negative level is refused without failing",
     {"--log", "--log_level", "-2", "--logfile", "@"},
     0,
     2,
     true,
     ""},
    {"a level without value still takes the path",
     {"--log_level", "--logfile", "@", "--log"},
     1,
     2,
     true,
     ""},
    {"the last accepted level stands",
     {"--log_level", "5", "--log", "--log_level", "7", "--logfile", "@"},
     1,
     5,
     true,
     ""},
    {"--log alone cannot create a file", {"--log"}, 1, 0, false, "Creation of log file failed.\n"},
    {"a logfile without value",
     {"--log", "--logfile"},
     1,
     0,
     false,
     "Creation of log file failed.\n"},
    {"a 256-byte path is refused",
     {"--log", "--logfile", std::string(256, 'a')},
     1,
     0,
     false,
     "Creation of log file failed.\n"},
    {"without --log bad options do not count",
     {"--log_level", "9", "--logfile", "--log_level"},
     0,
     0,
     false,
     ""},
    {"without --log no file is opened", {"--log_level", "4", "--logfile", "@"}, 0, 0, false, ""},
    {"other options are left alone",
     {"--capture", "--fifo", "--log", "--log", "--logfile", "@"},
     0,
     2,
     true,
     ""},
};

class PrescanTable : public Prescan, public ::testing::WithParamInterface<prescan_case> {};

TEST_P(PrescanTable, ResultLevelAndFile) {
    const prescan_case &c = GetParam();
    std::vector<std::string> arguments;
    for (const auto &a : c.arguments)
        arguments.push_back(a == "@" ? path : a);
    prescan(arguments);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(logging_level, c.level);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(logging_file != nullptr, c.file_opened);
    // Even at level 5 the scan itself writes nothing beyond the first line.
    if (c.file_opened)
        EXPECT_TRUE(std::regex_match(log(), first_line)) << log();
    else
        EXPECT_EQ(read_whole(path), "(no file)");
}

void PrintTo(const prescan_case &c, std::ostream *os) {
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, PrescanTable, ::testing::ValuesIn(prescan_cases));

} // namespace
