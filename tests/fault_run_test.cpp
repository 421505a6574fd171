// Faults around a capture, through the built program: its reader goes away, it is killed
// at any moment, its log device is full, the library fails at every step or hands out
// garbage; and one long capture through tshark that must lose, add and garble nothing.
#include "support/capture_output.h"
#include "support/host_bytes.h"
#include "support/pcapng_reader.h"
#include "support/run_program.h"
#include "support/scenario.h"
#include "support/tshark_world.h"

#include "vornsim_flood.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

const std::vector<std::string> capture_args = {"--capture", "--extcap-interface", "0", "--fifo",
                                               "@FIFO"};

double ms_between(steady::time_point from, steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

long env_number(const char *name, long fallback) {
    const char *text = getenv(name);
    return text != nullptr && *text != '\0' ? std::stol(text) : fallback;
}

// The SocketCAN packet the program makes of flood frame `f`: the identifier word with its
// flag bits, big-endian; the length; for CAN FD the FD flags; the data. Flood frames never
// carry a length code above 8 for classic CAN, and their error frames have 8 bytes.
std::string flood_payload(const vornsim_frame &f) {
    bool canfd = (f.flags & 0x10000) != 0;
    std::string payload(canfd ? 72 : 16, '\0');
    uint32_t word = static_cast<uint32_t>(f.id);
    if (f.flags & 0x4)
        word |= 0x80000000u;
    if (f.flags & 0x1)
        word |= 0x40000000u;
    if (f.flags & 0x20)
        word |= 0x20000000u;
    for (int i = 0; i < 4; i++)
        payload[i] = static_cast<char>(word >> (24 - 8 * i));
    payload[4] = static_cast<char>(f.dlc);
    if (canfd)
        payload[5] = static_cast<char>(0x04 | ((f.flags & 0x20000) ? 0x01 : 0));
    memcpy(&payload[8], f.data, f.dlc);
    return payload;
}

// Checks that `stream` is whole blocks: a section header, an interface and then packets
// that are flood frames 0, 1, 2, ... of `kind`, and at the end the statistics block that
// closes a stream still open (`closed` says whether there must be one). An empty stream
// passes, and so does one cut after a header block. Returns the number of packets, or -1
// after a failure.
long check_flood_stream(const std::string &stream, vornsim_flood_kind kind, bool closed = true) {
    std::string error;
    auto blocks = read_pcapng_blocks(stream, &error);
    EXPECT_EQ(error, "");
    if (!error.empty())
        return -1;
    if (!blocks.empty()) {
        EXPECT_EQ(blocks[0].type, PCAPNG_SHB);
    }
    if (blocks.size() > 1) {
        EXPECT_EQ(blocks[1].type, PCAPNG_IDB);
    }
    const bool ends_closed = !blocks.empty() && blocks.back().type == PCAPNG_ISB;
    EXPECT_EQ(ends_closed, closed && !blocks.empty()) << "the stream's last block";
    if (ends_closed)
        blocks.pop_back();
    for (size_t i = 2; i < blocks.size(); i++) {
        std::string expected = flood_payload(vornsim_flood_frame(i - 2, kind));
        if (blocks[i].type != PCAPNG_EPB || blocks[i].packet_data != expected) {
            ADD_FAILURE() << "packet " << i - 2 << " is not flood frame " << i - 2 << ": "
                          << hex(blocks[i].packet_data) << " instead of " << hex(expected);
            return -1;
        }
    }
    return blocks.size() > 2 ? static_cast<long>(blocks.size() - 2) : 0;
}

// Heuristic dissectors guess a higher protocol from a CAN identifier and its bytes; on
// flood and garbage frames their guesses fail, and they call the packet malformed although
// its SocketCAN layer is sound. The checks here are about that layer.
const std::vector<std::string> tshark_reading = {"--disable-protocol", "autosar-nm"};

std::string shell_quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? "'\\''"s : std::string(1, c);
    return quoted + "'";
}

// Runs tshark on a capture file and hands each line of its standard output to `line`,
// without holding the output: a long capture prints gigabytes. Returns tshark's status.
template <typename LineHandler>
int tshark_lines(const std::vector<std::string> &arguments, LineHandler line) {
    std::string command = "tshark";
    for (const auto &a : with(tshark_reading, arguments))
        command += " " + shell_quoted(a);
    FILE *out = popen((command + " 2>/dev/null").c_str(), "r");
    if (out == nullptr)
        return -1;
    std::string text;
    char buffer[1 << 16];
    while (fgets(buffer, sizeof buffer, out) != nullptr) {
        text += buffer;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
            line(text);
            text.clear();
        }
    }
    int status = pclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU time of the children this process has waited for, user and system, in ms.
double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

bool have_tshark() {
    return system("command -v tshark >/dev/null && command -v capinfos >/dev/null") == 0;
}

// ---------------------------------------------------------------------------------------
// The reader goes away in the middle of a busy capture: Wireshark stopped, its FIFO end
// closed. The program's next write fails (or SIGPIPE ends it, when it is not ignored), and
// it must end at once instead of holding the channel or spinning on a dead pipe.

struct reader_gone_case {
    const char *what;
    std::string traffic;  // channel 0's traffic line
    size_t bytes_to_read; // what the reader takes before it leaves
    bool ignore_sigpipe;  // as a parent that ignores SIGPIPE leaves it to its children
};

void PrintTo(const reader_gone_case &c, std::ostream *os) {
    *os << c.what;
}

const reader_gone_case reader_gone_cases[] = {
    {"an unpaced flood", "traffic flood 1000000000000 mix", 1 << 20, false},
    {"an unpaced flood, SIGPIPE ignored", "traffic flood 1000000000000 mix", 1 << 20, true},
    {"a full bus, 20000 frames/s", "traffic flood 1000000000000 classic rate 20000", 96 + 48 * 2000,
     false},
    {"a full bus, SIGPIPE ignored", "traffic flood 1000000000000 fd rate 20000", 96 + 104 * 2000,
     true},
    {"a slow bus, two frames a second", "traffic flood 1000000000000 classic rate 2", 96 + 48 * 2,
     false},
    {"a slow bus, SIGPIPE ignored", "traffic flood 1000000000000 classic rate 2", 96 + 48 * 2,
     true},
};

class ReaderGone : public ScenarioTest, public ::testing::WithParamInterface<reader_gone_case> {};

TEST_P(ReaderGone, TheCaptureEndsWithinASecond) {
    const reader_gone_case &c = GetParam();
    std::string fifo = path("wireshark.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(path("bus.conf"), "channel 0 " + c.traffic + "\n");
    struct reader_report {
        size_t got = 0;
        steady::time_point closed_at;
    };
    auto reader = std::async(std::launch::async, [&] {
        reader_report report;
        int fd = open(fifo.c_str(), O_RDONLY); // waits for the program to open its end
        std::vector<char> buffer(1 << 16);
        while (report.got < c.bytes_to_read) {
            ssize_t n =
                read(fd, buffer.data(), std::min(buffer.size(), c.bytes_to_read - report.got));
            if (n <= 0)
                break;
            report.got += static_cast<size_t>(n);
        }
        report.closed_at = steady::now();
        close(fd);
        return report;
    });
    program_run run;
    if (c.ignore_sigpipe)
        run.argv = {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""};
    run.argv.push_back(ORVANE_PROGRAM_PATH);
    run.argv = with(run.argv, {"--log", "--log_level", "1", "--logfile", path("run.log"),
                               "--capture", "--extcap-interface", "0", "--fifo", fifo});
    // A library without the bus-health calls: only the frames wake the program, so what
    // meets the reader's absence first is the write of the next frame, never a look at the
    // controller in a quiet moment between two frames of the slow bus.
    run.env = {std::string("LD_LIBRARY_PATH=") + WITHOUT_HEALTH_LIBRARY_DIR,
               "VORNSIM_CONFIG=" + path("bus.conf")};
    run.timeout_ms = 20000;
    double cpu_before = children_cpu_ms();
    program_result r = run_program(run);
    steady::time_point ended_at = steady::now();
    double cpu_ms = children_cpu_ms() - cpu_before;
    if (reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // the program never opened it
    reader_report report = reader.get();
    double end_ms = ms_between(report.closed_at, ended_at);
    std::cout << "[ reader gone ] " << c.what << ": ended " << end_ms << " ms after the reader"
              << " left; CPU time of the whole run " << cpu_ms << " ms" << std::endl;
    RecordProperty("end_ms", std::to_string(end_ms));
    EXPECT_EQ(report.got, c.bytes_to_read);
    ASSERT_FALSE(r.timed_out) << "the program outlived its reader";
    EXPECT_LT(end_ms, 3000.0) << "a busy machine gets three times the second it may take";
    std::string log = read_file(path("run.log"));
    if (c.ignore_sigpipe) {
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(log.find("[ERROR]: Write to fifo failed.\n[ERROR]: Capture ended with error"
                           "[ERROR]: Capturing encountered a problem\n"),
                  std::string::npos)
            << log;
    } else {
        EXPECT_EQ(r.signal, SIGPIPE) << "status " << r.status;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, ReaderGone, ::testing::ValuesIn(reader_gone_cases));

// ---------------------------------------------------------------------------------------
// Wireshark ends a capture by stopping the program: SIGTERM, or SIGKILL when it must. At
// whatever moment that comes, the stream holds whole blocks and the log whole lines, so
// that Wireshark reads everything up to the last frame.

pid_t start_extcap(const std::vector<std::string> &arguments, const std::string &config) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    signal(SIGPIPE, SIG_DFL);
    setenv("LD_LIBRARY_PATH", VORNSIM_LIBRARY_DIR, 1);
    setenv("VORNSIM_CONFIG", config.c_str(), 1);
    unsetenv("VORNSIM_TRACE");
    std::vector<std::string> args = with({ORVANE_PROGRAM_PATH}, arguments);
    std::vector<char *> argv = argument_vector(args);
    execv(argv[0], argv.data());
    _exit(127);
}

// A line the program writes: the header, the empty line after it, or a levelled line.
bool is_log_line(const std::string &line) {
    return line.empty() || line[0] == '[' || line.rfind("Log started ", 0) == 0;
}

// What is wrong with a log that a stop cut short, or "" when nothing is: every line is
// whole, ending in a newline. One cut alone is the system's, not the program's: SIGKILL
// (`killed`) may stop a write to a regular file where it crosses a page, whatever the
// program does, so the last line may then be the start of one where the file's length is a
// multiple of the page size. (SIGTERM is caught, and the program ends its line first.)
std::string torn_log(const std::string &log, bool killed) {
    const size_t last_line = log.empty() ? 0 : log.rfind('\n', log.size() - 1) + 1;
    const std::string cut = log.substr(last_line);
    const bool cut_at_a_page = killed && log.size() % 4096 == 0 &&
                               (is_log_line(cut) || std::string("Log started ").rfind(cut, 0) == 0);
    if (!cut.empty() && !cut_at_a_page)
        return "the log ends inside a line, at " + std::to_string(log.size()) + " bytes: ..." +
               cut.substr(cut.size() - std::min<size_t>(cut.size(), 80));
    std::istringstream lines(log.substr(0, last_line));
    std::string line;
    for (size_t n = 1; std::getline(lines, line); n++)
        if (!is_log_line(line))
            return "log line " + std::to_string(n) + " is torn: " + line;
    return "";
}

struct log_case {
    const char *what;
    std::string log;
    bool killed; // by SIGKILL
    bool whole;
};

void PrintTo(const log_case &c, std::ostream *os) {
    *os << c.what;
}

// A log of `size` bytes: the header, then "[INFO]: ..." lines, the last cut to fit.
std::string log_of(size_t size) {
    std::string log = "Log started Thu Dec 31 12:00:00 2026\n\n";
    while (log.size() < size)
        log += "[INFO]: Message written to pipe. canfd 1\n";
    return log.substr(0, size);
}

const log_case log_cases[] = {
    {"nothing yet", "", true, true},
    {"whole lines", "Log started x\n\n[ERROR]: a\n[INFO]: b\n", false, true},
    {"a line cut by SIGKILL at a page's end", log_of(8192), true, true},
    {"a line cut at a page's end by a stop the program caught", log_of(8192), false, false},
    {"a line cut anywhere else", log_of(8191), true, false},
    {"a line cut after a page", log_of(8193), true, false},
    {"a torn line before the end", "Log started x\n\n[ERROR]: a\nrror]: b\n", true, false},
    {"a cut at a page's end inside something that is no line", std::string(4095, '\n') + "x", true,
     false},
};

class LogCheck : public ::testing::TestWithParam<log_case> {};

TEST_P(LogCheck, AcceptsOnlyWholeLinesAndACutAtAPage) {
    const std::string fault = torn_log(GetParam().log, GetParam().killed);
    EXPECT_EQ(fault.empty(), GetParam().whole) << fault;
}

INSTANTIATE_TEST_SUITE_P(Logs, LogCheck, ::testing::ValuesIn(log_cases));

class Killed : public ScenarioTest, public ::testing::WithParamInterface<int> {};

// Reads everything the program writes to the FIFO at `fifo` while `body` runs, as
// Wireshark does: there a block's write (at most PIPE_BUF bytes) is never cut, while a
// fatal signal may cut a write to a plain file where it crosses a page. A reader still
// waiting for the program's open when `body` returns is let go.
std::string drain_fifo(const std::string &fifo, const std::function<void()> &body) {
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[1 << 16];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
        if (fd >= 0)
            close(fd);
        return got;
    });
    body();
    while (reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
    return reader.get();
}

TEST_P(Killed, AtAnyMomentLeavesWholeBlocksAndLines) {
    const int sig = GetParam();
    ASSERT_TRUE(have_tshark()) << "tshark is missing: scripts/install-deps installs it";
    const long rounds = env_number("ORVANE_KILL_ROUNDS", 20);
    const unsigned seed = static_cast<unsigned>(
        env_number("ORVANE_KILL_SEED", static_cast<long>(std::random_device{}() & 0x7fffffff)));
    std::cout << "[ killed ] " << strsignal(sig) << ": " << rounds << " rounds, seed " << seed
              << " (ORVANE_KILL_SEED=" << seed << " repeats them)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Every other round stops within the first 20 ms, among the start-up, the log's and the
    // stream's opening and the header blocks; the others up to 250 ms, deep in the capture.
    std::uniform_int_distribution<int> early_us(0, 20000), late_us(0, 250000);
    // A bus five times fuller than CAN allows, logging every frame. The receive queue holds
    // more than the 25,000 frames of the longest round, so that a program that falls behind
    // on a busy machine loses none, and every packet is the flood's next frame.
    write_file(path("bus.conf"), "channel 0 traffic flood 1000000000000 mix rate 100000\n"
                                 "channel 0 receive_queue 65536\n");
    const std::vector<std::string> arguments = {
        "--log",     "--log_level",        "4", "--logfile", path("run.log"),
        "--capture", "--extcap-interface", "0", "--fifo",    path("capture.pcapng")};
    std::string all_sections;
    long all_packets = 0;
    long before_stream = 0, before_packets = 0; // rounds stopped before the first packet
    std::vector<std::string> kept;
    steady::time_point start = steady::now();
    for (long round = 0; round < rounds && !HasFatalFailure(); round++) {
        unlink(path("run.log").c_str());
        unlink(path("capture.pcapng").c_str());
        ASSERT_EQ(mkfifo(path("capture.pcapng").c_str(), 0600), 0);
        int delay = round % 2 == 0 ? early_us(random) : late_us(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", stopped after " + std::to_string(delay) +
                     " us");
        std::string stream = drain_fifo(path("capture.pcapng"), [&] {
            pid_t pid = start_extcap(arguments, path("bus.conf"));
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            kill(pid, sig);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        });
        long packets = check_flood_stream(stream, vornsim_flood_mix, sig == SIGTERM);
        EXPECT_EQ(torn_log(read_file(path("run.log")), sig == SIGKILL), "");
        if (packets < 0)
            break;
        before_stream += stream.empty();
        before_packets += packets == 0;
        // Every stream is whole blocks, and pcapng allows one section after another.
        all_sections += stream;
        all_packets += packets;
        std::string name = path("round" + std::to_string(round) + ".pcapng");
        if (!stream.empty()) {
            write_file(name, stream);
            kept.push_back(name);
        }
    }
    double loop_ms = ms_between(start, steady::now());
    std::cout << "[ killed ] " << rounds << " rounds in " << loop_ms << " ms, " << all_packets
              << " packets in all; " << before_packets
              << " rounds stopped before the first packet, " << before_stream
              << " of them before the stream had a byte" << std::endl;
    // Wireshark's own reader on each stream, and tshark on all of them as one file.
    std::string capinfos = "capinfos -c";
    for (const auto &name : kept)
        capinfos += " " + shell_quoted(name);
    EXPECT_EQ(system((capinfos + " >/dev/null").c_str()), 0) << capinfos;
    write_file(path("all.pcapng"), all_sections);
    long rows = 0, malformed = 0;
    int status = tshark_lines({"-r", path("all.pcapng"), "-T", "fields", "-e", "_ws.malformed"},
                              [&](const std::string &line) {
                                  rows++;
                                  malformed += !line.empty();
                              });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rows, all_packets);
    EXPECT_EQ(malformed, 0);
}

INSTANTIATE_TEST_SUITE_P(BySignal, Killed, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == SIGTERM ? "SIGTERM"s : "SIGKILL"s;
                         });

// ---------------------------------------------------------------------------------------
// A log that cannot be written (a full disk) does not touch the capture: the log's write
// errors are not the stream's.

class LogDevice : public ScenarioTest {};

TEST_F(LogDevice, ALogOnAFullDeviceLosesNoFrame) {
    const uint64_t frames = 20000;
    auto r = run("channel 0 traffic flood " + std::to_string(frames) + " mix end -28\n",
                 with(capture_args, {"--log", "--log_level", "4", "--logfile", "/dev/full"}), -1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(check_flood_stream(r.stream, vornsim_flood_mix), static_cast<long>(frames));
    EXPECT_TRUE(std::regex_search(r.trace, std::regex("vornReadWait\\(0, [0-9]+\\) = -28\n")))
        << "the capture went on to the end of the flood";
}

// ---------------------------------------------------------------------------------------
// The library fails at each step in turn. A clean run's call trace names every step; then
// the run is repeated with the n-th call failing, for every n. Whatever fails, the program
// ends with its documented status, never by a signal, with a log of whole lines and a
// stream of whole blocks.

struct step_mode {
    const char *what;
    std::string traffic; // channel 0's script
    std::vector<std::string> arguments;
    int status; // the exit status of every run
};

void PrintTo(const step_mode &m, std::ostream *os) {
    *os << m.what;
}

const std::string three_frames = "channel 0 traffic script\n"
                                 "channel 0 frame 0x123 0x4 2 10 aabb\n"
                                 "channel 0 frame 0x100 0x30000 12 20 00112233445566778899aabb\n"
                                 "channel 0 frame 0x7ff 0x1 0 30\n"
                                 "channel 0 end -30\n";

const step_mode step_modes[] = {
    {"listing interfaces", "", {"--extcap-interfaces"}, 0},
    {"listing options", "", {"--extcap-config", "--extcap-interface", "0"}, 0},
    {"everything at once", three_frames,
     with({"--extcap-dlts", "--extcap-interfaces", "--extcap-config"}, capture_args), 255},
    {"classic capture, silent, with interface information", three_frames,
     with(capture_args, {"--silent", "--pcapng_interface_info", "--bitrate", "-4"}), 255},
    {"classic capture with explicit timing", three_frames,
     with(capture_args,
          {"--advanced_bus_conf", "--bitrate_advanced", "500000", "--tseg1_advanced", "13",
           "--tseg2_advanced", "2", "--sjw_advanced", "1", "--nr_sampling_points_advanced", "1"}),
     255},
    {"CAN FD capture with interface information", three_frames,
     with(capture_args, {"--canfd", "--pcapng_interface_info"}), 255},
    {"CAN FD capture in time quanta", three_frames, with(capture_args, time_quanta_arguments()),
     255},
};

const std::string fd_channel = "channel 0 cap 0x80000\nchannel 0 cap_ex 1\n";

// The operations of a trace, in order, each with the number of its call.
std::vector<std::pair<std::string, int>> calls_of(const std::string &trace) {
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> counts;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::string op = line.substr(0, line.find('('));
        calls.emplace_back(op, ++counts[op]);
    }
    return calls;
}

class EachStepFailing : public ScenarioTest, public ::testing::WithParamInterface<step_mode> {};

TEST_P(EachStepFailing, EndsWithItsStatusAndNeverCrashes) {
    const step_mode &m = GetParam();
    auto clean = run(fd_channel + m.traffic, m.arguments, 4);
    ASSERT_EQ(clean.run.status, m.status);
    auto calls = calls_of(clean.trace);
    ASSERT_GE(calls.size(), 2u) << clean.trace;
    std::cout << "[ each step ] " << m.what << ": " << calls.size()
              << " calls, each failing in turn" << std::endl;
    for (const auto &[op, call] : calls) {
        for (int status : {-60, 7}) {
            std::string rule =
                "fail " + op + " " + std::to_string(status) + " call " + std::to_string(call);
            SCOPED_TRACE(rule);
            auto r = run(fd_channel + m.traffic + rule + "\n", m.arguments, 4, -1, 10000);
            EXPECT_FALSE(r.run.timed_out);
            EXPECT_EQ(r.run.signal, 0);
            EXPECT_EQ(r.run.status, m.status);
            EXPECT_EQ(r.run.err, "");
            EXPECT_NE(r.trace.find(op + "("), std::string::npos);
            EXPECT_TRUE(!r.log.empty() && r.log.back() == '\n') << r.log;
            std::string error;
            read_pcapng_blocks(r.stream, &error);
            EXPECT_EQ(error, "");
            if (m.status == 0) {
                EXPECT_TRUE(r.run.out.ends_with("PROGRAM EXIT \n")) << r.run.out;
            }
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EachStepFailing, ::testing::ValuesIn(step_modes));

// The failures whose lines no other test pins down: a library that never initialised, a
// library without error texts, a close that fails too, and reads that fail mid-capture.
struct failure_case {
    const char *what;
    std::string config;
    std::vector<std::string> arguments;
    int status;
    std::string log;   // at level 2
    long packets = -1; // packets on the stream, when a capture got that far
};

void PrintTo(const failure_case &c, std::ostream *os) {
    *os << c.what;
}

std::string failed(const std::string &label, int status, const std::string &text) {
    return "[ERROR]: " + label + ": failed, stat=" + std::to_string(status) + " (" + text + ")\n";
}

std::string read_failed(int status) {
    return "[ERROR]: Error in reading CAN message. vornERR nr " + std::to_string(status) +
           "\n[ERROR]: Capture ended with error[ERROR]: Capturing encountered a problem\n";
}

const std::string init_failed = "[ERROR]: Error in channel initilization. hand = -1\n";
const std::string flood = "channel 0 traffic flood 100000 classic\n";

const failure_case failure_cases[] = {
    {"no library: the interface list is empty",
     "fail vornInitializeLibrary -3\n",
     {"--extcap-interfaces"},
     0,
     failed("vornGetNumberofChannels", -1, library_text(-1))},
    {"no library: the options offer neither CAN FD nor time quanta",
     "fail vornInitializeLibrary -3\n",
     {"--extcap-config", "--extcap-interface", "0"},
     0,
     failed("vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP)", -1, library_text(-1)) +
         failed("vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP_EX)", -1, library_text(-1))},
    {"no library: a capture cannot open its channel", "fail vornInitializeLibrary -3\n",
     capture_args, 255, "[ERROR]: vornOpenChannel failed on channel 0, stat=-1\n" + init_failed},
    {"no error texts: the line shows empty parentheses",
     "fail vornBusOn -49\nfail vornGetErrorText -5\n", capture_args, 255,
     failed("vornBusOn", -49, "") + init_failed},
    {"the close after a failed set-up fails too", "fail vornBusOn -49\nfail vornClose -4\n",
     capture_args, 255, failed("vornBusOn", -49, library_text(-49)) + init_failed},
    {"a read fails after 1000 frames", flood + "fail vornReadWait -7 call 1001\n", capture_args,
     255, read_failed(-7), 1000},
    {"a read returns a positive status", flood + "fail vornReadWait 3 call 2\n", capture_args, 255,
     read_failed(3), 1},
    {"the first read fails", flood + "fail vornReadWait -19 call 1\n", capture_args, 255,
     read_failed(-19), 0},
};

class LibraryFailure : public ScenarioTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(LibraryFailure, LogsItsLinesAndEnds) {
    const failure_case &c = GetParam();
    auto r = run(c.config, c.arguments, 2);
    EXPECT_EQ(r.run.status, c.status);
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_EQ(r.log, c.log);
    if (c.packets >= 0) {
        EXPECT_EQ(check_flood_stream(r.stream, vornsim_flood_classic), c.packets);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, LibraryFailure, ::testing::ValuesIn(failure_cases));

// ---------------------------------------------------------------------------------------
// Garbage from the library: any length, any flag bit, identifiers beyond 29 bits. The
// stream stays well-formed SocketCAN that Wireshark decodes without a malformed packet.

struct garbage_frame {
    uint64_t id;
    uint32_t flags;
    uint32_t dlc;
};

std::vector<garbage_frame> garbage_frames() {
    std::vector<garbage_frame> frames;
    for (uint32_t dlc = 0; dlc <= 255; dlc++) {
        frames.push_back({0x123, 0, dlc});
        frames.push_back({0x123, 0x10000, dlc});
    }
    for (int bit = 0; bit < 32; bit++)
        frames.push_back({0x123, 1u << bit, 8});
    frames.push_back({0x123, 0xffffffffu, 255});
    frames.push_back({0x123, 0xfffeffffu, 255});
    for (uint64_t id :
         {0xffffffffull, 0x20000000ull, 0x40000000ull, 0x80000000ull, 0xe0000000ull, 0x1fffffffull,
          0x800ull, 0x123456789ull, 0xffffffffffffffffull, 0x8000000000000000ull})
        for (uint32_t flags : {0x0u, 0x4u, 0x1u, 0x20u, 0x10000u, 0x30004u})
            for (uint32_t dlc : {2u, 8u})
                frames.push_back({id, flags, dlc});
    return frames;
}

class Garbage : public ScenarioTest {};

TEST_F(Garbage, FromTheLibraryStaysWellFormed) {
    ASSERT_TRUE(have_tshark()) << "tshark is missing: scripts/install-deps installs it";
    auto frames = garbage_frames();
    std::string data = ramp(64);
    for (char &byte : data)
        byte = static_cast<char>(0xc0 + byte);
    std::ostringstream script;
    script << "channel 0 traffic script\n" << std::hex;
    for (size_t i = 0; i < frames.size(); i++)
        script << "channel 0 frame 0x" << frames[i].id << " 0x" << frames[i].flags << " 0x"
               << frames[i].dlc << " 0x" << i << " " << hex(data, "") << "\n";
    auto r = run(script.str() + "channel 0 end -30\n", capture_args, 1);
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.log, read_failed(-30));
    std::string error;
    auto blocks = read_pcapng_blocks(r.stream, &error);
    ASSERT_EQ(error, "");
    // A frame with an overrun flag comes after a receive overflow, one whose transceiver
    // fault line went active after a transceiver error frame: the program's own.
    std::vector<std::string> own_before(frames.size());
    size_t own = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        if (frames[i].flags & 0x600)
            own_before[i] += "20 00 00 04 08 00 00 00 00 01 00 00 00 00 00 00|";
        if ((frames[i].flags & 0x10) && (i == 0 || !(frames[i - 1].flags & 0x10)))
            own_before[i] += "20 00 00 10 08 00 00 00 00 00 00 00 00 00 00 00|";
        own += static_cast<size_t>(std::count(own_before[i].begin(), own_before[i].end(), '|'));
    }
    ASSERT_EQ(blocks.size(), frames.size() + own + 3)
        << "the frames, the program's own error frames, and the statistics at the end";
    EXPECT_EQ(blocks.back().type, PCAPNG_ISB);
    for (size_t i = 0, at = 2; i < frames.size(); i++) {
        const garbage_frame &f = frames[i];
        std::string own_blocks;
        for (; own_blocks.size() < own_before[i].size() && at + 1 < blocks.size(); at++)
            own_blocks += hex(blocks[at].packet_data) + "|";
        EXPECT_EQ(own_blocks, own_before[i]) << "before frame " << i;
        const pcapng_block &b = blocks[at++];
        SCOPED_TRACE("frame id " + std::to_string(f.id) + " flags " + std::to_string(f.flags) +
                     " length " + std::to_string(f.dlc));
        bool canfd = (f.flags & 0x10000) != 0;
        ASSERT_EQ(b.type, PCAPNG_EPB);
        EXPECT_EQ(b.captured_length, canfd ? 72u : 16u);
        EXPECT_EQ(b.original_length, b.captured_length);
        ASSERT_EQ(b.packet_data.size(), b.captured_length);
        auto byte = [&](size_t at) { return static_cast<uint8_t>(b.packet_data[at]); };
        EXPECT_LE(byte(4), canfd ? 64 : 8) << "length byte";
        // The identifier's own bits never pose as SocketCAN's flag bits.
        EXPECT_EQ((byte(0) & 0x80) != 0, (f.flags & 0x4) != 0) << "extended flag";
        EXPECT_EQ((byte(0) & 0x40) != 0, (f.flags & 0x1) != 0) << "remote flag";
        EXPECT_EQ((byte(0) & 0x20) != 0, (f.flags & 0x20) != 0) << "error flag";
        if (HasFailure())
            return;
    }
    long rows = 0;
    std::string malformed;
    int status = tshark_lines({"-r", path("capture.pcapng"), "-T", "fields", "-e", "frame.number",
                               "-e", "_ws.malformed", "-e", "_ws.expert.message"},
                              [&](const std::string &line) {
                                  rows++;
                                  if (line.find("_ws.malformed") != std::string::npos)
                                      malformed += line + "\n";
                              });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rows, static_cast<long>(frames.size() + own));
    EXPECT_EQ(malformed, "");
}

// ---------------------------------------------------------------------------------------
// A long capture through tshark, as a user runs one: the program installed in an extcap
// folder, tshark writing a pcapng file from a flood of every kind of frame. The file must
// hold exactly the frames sent, each decoded as the flood's formula says. The length comes
// from ORVANE_LONG_CAPTURE_FRAMES (default 200000); 10000000 is the full-size run.

// The row tshark prints for flood frame k: frame length, id, length, extended, remote,
// error, bit-rate switch, data, malformed. tshark shows no id or flags for an error frame,
// and no remote or error flag for CAN FD. A remote request shows its length in zero bytes.
std::string expected_row(uint64_t k) {
    vornsim_frame f = vornsim_flood_mix_frame(k);
    bool canfd = (f.flags & 0x10000) != 0;
    bool remote = (f.flags & 0x1) != 0;
    std::string xtd = (f.flags & 0x4) ? "1" : "0";
    std::string data = hex(std::string(reinterpret_cast<const char *>(f.data), f.dlc),
                           ""); // a remote request's bytes are all 0
    if (f.flags & 0x20)
        return "16\t\t8\t\t\t1\t\t\t";
    if (canfd)
        return "72\t" + std::to_string(f.id) + "\t" + std::to_string(f.dlc) + "\t" + xtd +
               "\t\t\t" + ((f.flags & 0x20000) ? "1" : "0") + "\t" + data + "\t";
    return "16\t" + std::to_string(f.id) + "\t" + std::to_string(f.dlc) + "\t" + xtd + "\t" +
           (remote ? "1" : "0") + "\t0\t\t" + data + "\t";
}

class LongCapture : public TsharkTest {
  protected:
    void SetUp() override {
        trace_calls = false; // millions of reads: a trace line each would be the bulk of the run
        TsharkTest::SetUp();
    }
};

TEST_F(LongCapture, EveryFrameArrivesOnceInOrderAndDecodes) {
    const long frames = env_number("ORVANE_LONG_CAPTURE_FRAMES", 200000);
    write_scenario("channel 0 traffic flood " + std::to_string(frames) + " mix\n");
    program_result listed = tshark({"-D"}, 60000);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(listed.out, m, std::regex("(?:^|\n)(\\d+)\\. 0 \\(")))
        << listed.out << listed.err;
    const std::string file = dir + "/long.pcapng";
    // Generous bounds: about a minute per ten million frames, many times over.
    const int bound_ms = 120000 + static_cast<int>(frames / 1000) * 60;
    steady::time_point start = steady::now();
    program_result captured = tshark({"-i", m[1].str(), "-w", file}, bound_ms);
    double capture_ms = ms_between(start, steady::now());
    ASSERT_FALSE(captured.timed_out) << captured.err;

    start = steady::now();
    long rows = 0, wrong = 0, malformed = 0;
    std::string first_wrong;
    int status = tshark_lines(
        with(with({"-r", file, "-T", "fields"}, can_row_fields()), {"-e", "_ws.malformed"}),
        [&](const std::string &line) {
            malformed += line.back() != '\t';
            if (line != expected_row(static_cast<uint64_t>(rows))) {
                if (wrong++ == 0)
                    first_wrong = "packet " + std::to_string(rows) + ": " + line +
                                  "\nexpected: " + expected_row(uint64_t(rows));
            }
            rows++;
        });
    double read_ms = ms_between(start, steady::now());
    std::cout << "[ long capture ] " << frames << " frames: tshark captured them in " << capture_ms
              << " ms and read them back in " << read_ms << " ms" << std::endl;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rows, frames);
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(wrong, 0) << first_wrong;
}

} // namespace
