// Black-box runs against a scenario: its files written, the program run, what it left read.
#include "scenario.h"

#include "vorn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

void ScenarioTest::SetUp() {
    dir = make_temp_dir("scenario");
}

// The folder of a failed test stays on disk, with its configuration, log, trace and capture for
// inspection.
void ScenarioTest::TearDown() {
    if (!HasFailure())
        remove_tree(dir);
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position and the
// loop would not end.
static std::string substitute(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The dot matches no line break, so the 24 characters must stand on the first line, with an empty
// line after it. If the header differs, the marker put in front makes a comparison fail while the
// log's real text stays visible.
static std::string log_after_first_line(const std::string &log) {
    std::smatch head;
    if (!std::regex_search(log, head, std::regex("^Log started .{24}\n\n")))
        return "(no log header) " + log;
    return head.suffix().str();
}

// `args` is rewritten in place to what the program really gets, placeholders replaced, because
// collect builds the expected notices from it. The five log arguments must stay first: collect
// takes args[0] to args[4] for them.
program_run ScenarioTest::prepare(const std::string &config, std::vector<std::string> *args,
                                  int log_level) {
    write_file(path("bus.conf"), config);
    std::vector<std::string> arguments = std::move(*args);
    // A moved-from vector has no specified content, so it is emptied before it is filled again.
    args->clear();
    if (log_level >= 0)
        *args = {"--log", "--log_level", std::to_string(log_level), "--logfile", "@LOG"};
    args->insert(args->end(), arguments.begin(), arguments.end());
    for (auto &a : *args)
        a = substitute(substitute(a, "@FIFO", path("capture.pcapng")), "@LOG", path("run.log"));
    program_run run;
    run.argv.push_back(ORVANE_PROGRAM_PATH);
    run.argv.insert(run.argv.end(), args->begin(), args->end());
    // VORNSIM_TRACE must stay the last entry: run_through_fifo removes it with pop_back when no
    // trace is wanted.
    run.env = {"LD_LIBRARY_PATH=" + library_dir, "VORNSIM_CONFIG=" + path("bus.conf"),
               "VORNSIM_TRACE=" + path("trace.txt")};
    return run;
}

void ScenarioTest::collect(const std::vector<std::string> &args, int log_level,
                           scenario_result *result) {
    // The log options are unknown to the full parser, which names each on standard
    // output; the cases compare what comes after those notices.
    std::string notices;
    // With a negative log level no notice is built; the empty text then matches at the start and
    // nothing is erased. Otherwise all five must open the output, in argument order, or the marker
    // goes in front and the output is left whole.
    for (size_t i = 0; i < 5 && log_level >= 0; i++)
        notices += notice(args[i]);
    if (result->run.out.rfind(notices, 0) == 0)
        result->run.out.erase(0, notices.size());
    else
        result->run.out.insert(0, "(log notices missing) ");
    // This reads files the program writes, so it is called after run_program has returned. Without
    // a log option no log file is read.
    result->log = log_level >= 0 ? log_after_first_line(read_file(path("run.log"))) : "";
    result->trace = read_file(path("trace.txt"));
}

scenario_result ScenarioTest::run(const std::string &config,
                                  const std::vector<std::string> &arguments, int log_level,
                                  long file_size_limit, int timeout_ms) {
    // prepare changes its argument list, so it gets a copy of the caller's.
    std::vector<std::string> args = arguments;
    program_run run = prepare(config, &args, log_level);
    run.file_size_limit = file_size_limit;
    run.timeout_ms = timeout_ms;
    scenario_result result;
    // The two clock readings enclose the whole run, so a wall-clock time the program takes must
    // lie between them; expect_closing_statistics relies on this.
    result.started_ms = wall_clock_ms();
    result.run = run_program(run);
    result.ended_ms = wall_clock_ms();
    collect(args, log_level, &result);
    result.stream = read_file(path("capture.pcapng"));
    return result;
}

// The reader's side of @FIFO: opened as dumpcap does (blocking), read to its end, with
// the stall of the plan. Returns the bytes.
static std::string read_fifo(const std::string &fifo, const fifo_reader &plan) {
    std::string got;
    // This open waits until some process opens the FIFO for writing. The loop ends when read
    // returns 0, which happens once the last writer has closed it.
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    const uint64_t opened = wall_clock_ms();
    bool stalled = plan.stall_at_ms < 0;
    char buffer[1 << 16];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<size_t>(n));
        // The time is checked after a read that brought data, so the stall begins with the first
        // such read at or after stall_at_ms, and that data is already kept. `stalled` starts out
        // true for a negative stall_at_ms, and being set here lets the stall happen once.
        if (!stalled && wall_clock_ms() - opened >= uint64_t(plan.stall_at_ms)) {
            stalled = true;
            const auto fifth = std::chrono::milliseconds(plan.stall_ms / 5);
            std::this_thread::sleep_for(fifth);
            if (plan.during_stall)
                plan.during_stall(false);
            // The middle part is what two fifths leave, so rounding loses nothing. With stall_ms
            // 1000 the sleeps are 200, 600 and 200, and the callback runs at about 200 and 800 ms;
            // with 1003 they are 200, 603 and 200.
            std::this_thread::sleep_for(std::chrono::milliseconds(plan.stall_ms) - 2 * fifth);
            if (plan.during_stall)
                plan.during_stall(true);
            std::this_thread::sleep_for(fifth);
        }
    }
    if (fd >= 0)
        close(fd);
    return got;
}

scenario_result ScenarioTest::run_through_fifo(const std::string &config,
                                               const std::vector<std::string> &arguments,
                                               const fifo_reader &reader, int log_level) {
    const std::string fifo = path("capture.pcapng");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = arguments;
    program_run run = prepare(config, &args, log_level);
    run.timeout_ms = reader.timeout_ms;
    run.stop_signal = reader.stop_signal;
    run.stop_at_ms = reader.stop_at_ms;
    if (!reader.trace)
        run.env.pop_back();
    // The future stays without a shared state when nobody reads, and waiting on it or getting from
    // it would then be invalid; hence the tests of reader.opens below.
    std::future<std::string> stream;
    if (reader.opens)
        stream = std::async(std::launch::async, read_fifo, fifo, reader);
    scenario_result result;
    result.started_ms = wall_clock_ms();
    result.run = run_program(run);
    result.ended_ms = wall_clock_ms();
    // A reader still waiting in its open gets its other end from here.
    while (reader.opens &&
           stream.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // A non-blocking open for writing fails while no reader has the FIFO open and succeeds as
        // soon as one waits. Closing it again gives that reader its end of file. It is repeated
        // every 10 ms, since the reader's thread may not have reached its open yet.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
    collect(args, log_level, &result);
    result.stream = reader.opens ? stream.get() : "";
    return result;
}

std::string library_text(int status) {
    char text[256] = "";
    vornInitializeLibrary();
    vornGetErrorText(status, text, sizeof text);
    return text;
}

// Lines are matched by their beginning, and each kept line gets a line break back, so a last line
// without one gains it.
std::string trace_without_error_texts(const std::string &trace) {
    std::istringstream lines(trace);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("vornGetErrorText(", 0) != 0)
            kept += line + "\n";
    return kept;
}

// It ends with a line break, so the notices for several arguments can be joined as they are, which
// collect does.
std::string notice(const std::string &argument) {
    return "Could not interpret argument: " + argument +
           "\nCheck the usage of the program with --help\n";
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The list is built at the first call, so it is ready even for a table initialised before this
// file's own globals. With the one-quantum synchronisation segment of CAN, an arbitration bit here
// lasts 1 + 6 + 5 + 4 = 16 quanta.
const std::vector<std::string> &time_quanta_arguments() {
    static const std::vector<std::string> arguments = {"--canfd",
                                                       "--advanced_bus_conf_canfd",
                                                       "--prop_arbitration_advanced",
                                                       "6",
                                                       "--phase1_arbitration_advanced",
                                                       "5",
                                                       "--phase2_arbitration_advanced",
                                                       "4",
                                                       "--sjw_arbitration_advanced",
                                                       "2",
                                                       "--prescaler_arbitration_advanced",
                                                       "2",
                                                       "--phase1_data_advanced",
                                                       "4",
                                                       "--phase2_data_advanced",
                                                       "3",
                                                       "--sjw_data_advanced",
                                                       "1"};
    return arguments;
}

// The ASSERT macros return from this function only; the calling test goes on, with the failure
// recorded. `counts` is a copy, so filling in the times leaves the caller's unchanged.
void expect_closing_statistics(const scenario_result &r, closing_counts counts,
                               uint64_t ticks_per_ms) {
    std::string error;
    const auto blocks = read_pcapng_blocks(r.stream, &error);
    // After an error the reader returns just the blocks before the broken one, and the last of
    // those would not be the end of the stream.
    ASSERT_EQ(error, "");
    ASSERT_FALSE(blocks.empty());
    const pcapng_block &last = blocks.back();
    ASSERT_EQ(last.type, PCAPNG_ISB);
    // The times differ from run to run, so they are taken from the block itself, bounded by the
    // run's clock readings, and put into the expected block. The byte comparison at the end then
    // covers all the other fields.
    counts.start = pcapng_time_option(last, 2);
    counts.end = pcapng_time_option(last, 3);
    EXPECT_GE(counts.start, r.started_ms * ticks_per_ms);
    EXPECT_GE(counts.end, counts.start);
    // ended_ms has its fraction cut off, hence one more millisecond. At 1000 ticks a millisecond,
    // a run that ended at 5000.7 ms has ended_ms 5000, and an end time of 5000600 passes because
    // the bound is 5001000.
    EXPECT_LE(counts.end, (r.ended_ms + 1) * ticks_per_ms);
    EXPECT_EQ(hex(r.stream.substr(last.offset)), hex(closing_statistics_block(counts)));
}
