// Measuring commands for the benchmarks: children through bench_spawn, their costs, medians.
#include "measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a command under the spawn helper and turns the one line that helper prints into seconds,
// KiB and a status. A child is forked with its standard output on a pipe, the pipe is read to its
// end, the child is reaped, and the text is parsed. The FIFO variant keeps a second child, the
// drain, alive around the same measurement and takes the byte count from its output.
extern char **environ;

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "orvane_bench: %s\n", what.c_str());
    std::exit(1);
}

// The runner's environment without the virtual bus's variables, then `extra`.
std::vector<std::string> child_environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; entry++) {
        const std::string text = *entry;
        // A match at position 0 makes rfind a prefix test, so a variable that merely contains one
        // of these texts is kept.
        if (text.rfind("VORNSIM_CONFIG=", 0) != 0 && text.rfind("VORNSIM_TRACE=", 0) != 0)
            env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into the strings of `texts`, which must outlive it unchanged; the closing null
// is the end mark execve needs.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> result;
    for (std::string &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A started child whose standard output comes back through a pipe.
struct child {
    pid_t pid = -1;
    int output = -1;
};

child start(std::vector<std::string> argv, std::vector<std::string> env) {
    int pipe_fds[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile; the copy dup2 puts
    // on standard output does not carry the flag.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        fail("pipe failed");
    std::vector<char *> args = pointers(argv);
    std::vector<char *> vars = pointers(env);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        execve(args[0], args.data(), vars.data());
        std::perror(args[0]);
        _exit(127);
    }
    // While the parent held a write end, finish would never see end of file.
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Reads the child's whole standard output and waits for it.
std::string finish(const child &c, int *status) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(c.output, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    close(c.output);
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    waitpid(c.pid, status, 0);
    return text;
}

cost parse_cost(const std::string &line, const std::vector<std::string> &argv) {
    unsigned long long wall_ns = 0, user_us = 0, system_us = 0;
    cost result;
    if (std::sscanf(line.c_str(), "%llu %llu %llu %ld %d", &wall_ns, &user_us, &system_us,
                    &result.peak_kib, &result.status) != 5)
        fail("could not measure " + argv[0]);
    result.wall_s = double(wall_ns) / 1e9;
    result.cpu_s = double(user_us + system_us) / 1e6;
    return result;
}

std::vector<std::string> spawn_command(const bench_tools &tools,
                                       const std::vector<std::string> &argv) {
    std::vector<std::string> command = {tools.spawn};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// A drain still waiting to open the FIFO (its writer never opened it) sees the end now.
void release_drain(const std::string &fifo) {
    // With no reader a non-blocking open for writing fails at once, so a drain that has already
    // finished costs nothing here.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        close(fd);
}

} // namespace

cost measure(const bench_tools &tools, const std::vector<std::string> &argv,
             const std::vector<std::string> &env) {
    int status = 0;
    const std::string line =
        finish(start(spawn_command(tools, argv), child_environment(env)), &status);
    return parse_cost(line, argv);
}

fifo_run measure_through_fifo(const bench_tools &tools, const std::string &fifo,
                              const std::vector<std::string> &argv,
                              const std::vector<std::string> &env) {
    // The drain starts first because a writer's blocking open of a FIFO waits for a reader.
    const child drain = start({tools.drain, fifo}, child_environment({}));
    fifo_run run;
    run.writer = measure(tools, argv, env);
    release_drain(fifo);
    int status = 0;
    run.bytes = std::strtoull(finish(drain, &status).c_str(), nullptr, 10);
    return run;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // For 4, 1, 3, 2 the sorted middle index is 2, giving (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
