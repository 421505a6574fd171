// Black-box runs against a scenario: its files written, the program run, what it left read.
#include "scenario.h"

#include "vorn.h"

#include <regex>
#include <sstream>

void ScenarioTest::SetUp() {
    dir = make_temp_dir("scenario");
}

void ScenarioTest::TearDown() {
    if (!HasFailure())
        remove_tree(dir);
}

static std::string substitute(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

static std::string log_after_first_line(const std::string &log) {
    std::smatch head;
    if (!std::regex_search(log, head, std::regex("^Log started .{24}\n\n")))
        return "(no log header) " + log;
    return head.suffix().str();
}

scenario_result ScenarioTest::run(const std::string &config,
                                  const std::vector<std::string> &arguments, int log_level,
                                  long file_size_limit, int timeout_ms) {
    write_file(path("bus.conf"), config);
    std::vector<std::string> args;
    if (log_level >= 0)
        args = {"--log", "--log_level", std::to_string(log_level), "--logfile", "@LOG"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    for (auto &a : args)
        a = substitute(substitute(a, "@FIFO", path("capture.pcapng")), "@LOG", path("run.log"));
    program_run run;
    run.argv.push_back(ORVANE_PROGRAM_PATH);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = {"LD_LIBRARY_PATH=" + library_dir, "VORNSIM_CONFIG=" + path("bus.conf"),
               "VORNSIM_TRACE=" + path("trace.txt")};
    run.file_size_limit = file_size_limit;
    run.timeout_ms = timeout_ms;
    scenario_result result;
    result.started_ms = wall_clock_ms();
    result.run = run_program(run);
    result.ended_ms = wall_clock_ms();
    // The log options are unknown to the full parser, which names each on standard
    // output; the cases compare what comes after those notices.
    std::string notices;
    for (size_t i = 0; i < 5 && log_level >= 0; i++)
        notices += notice(args[i]);
    if (result.run.out.rfind(notices, 0) == 0)
        result.run.out.erase(0, notices.size());
    else
        result.run.out.insert(0, "(log notices missing) ");
    result.log = log_level >= 0 ? log_after_first_line(read_file(path("run.log"))) : "";
    result.trace = read_file(path("trace.txt"));
    result.stream = read_file(path("capture.pcapng"));
    return result;
}

std::string library_text(int status) {
    char text[256] = "";
    vornInitializeLibrary();
    vornGetErrorText(status, text, sizeof text);
    return text;
}

std::string trace_without_error_texts(const std::string &trace) {
    std::istringstream lines(trace);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("vornGetErrorText(", 0) != 0)
            kept += line + "\n";
    return kept;
}

std::string notice(const std::string &argument) {
    return "Could not interpret argument: " + argument +
           "\nCheck the usage of the program with --help\n";
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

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
