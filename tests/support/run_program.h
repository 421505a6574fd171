// Child processes for black-box tests, their output and status kept, and the files they use.
//
// A program's standard output and error are captured whole, its exit status or signal kept, and the
// whole process group is killed when it outlives its time bound.
#ifndef ORVANE_TESTS_RUN_PROGRAM_H
#define ORVANE_TESTS_RUN_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

struct program_result {
    std::string out;        // everything written to standard output
    std::string err;        // everything written to standard error
    int status = -1;        // exit status, or -1 when ended by a signal
    int signal = 0;         // the ending signal, or 0
    bool timed_out = false; // killed because it outlived its bound
};

struct program_run {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env;  // NAME=VALUE added to (or replacing in) the environment
    std::string stdin_text;        // written to its standard input, then closed
    int timeout_ms = 20000;
    long file_size_limit = -1; // >= 0: RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    int stop_signal = 0;       // when not 0: sent to the program stop_at_ms after its start
    int stop_at_ms = 0;
};

program_result run_program(const program_run &run);

// The program under test with its arguments, run against the virtual bus (the library's
// folder first on the loader path, unless `env` names LD_LIBRARY_PATH itself), with the
// extra environment given.
program_result run_extcap(const std::vector<std::string> &arguments,
                          const std::vector<std::string> &env = {}, int timeout_ms = 20000);

// An argument vector over `arguments` for execv or an in-process call of a function that
// takes argc and argv: a pointer to each, then a null pointer (argc is its size less one).
// The texts stay in `arguments`, which must outlive it.
std::vector<char *> argument_vector(std::vector<std::string> &arguments);

// The host's real-time clock in milliseconds since 1970-01-01 UTC, pcapng's clock.
uint64_t wall_clock_ms();

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

// A fresh empty folder under the build's temporary folder; removed by remove_tree.
std::string make_temp_dir(const std::string &stem);
void remove_tree(const std::string &path);

#endif
