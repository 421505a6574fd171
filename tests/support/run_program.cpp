// Child processes for black-box tests, their output read whole, and the files and folders they use.
#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; merged_environment walks the array up to its
// closing null pointer.
extern char **environ;

// Monotonic, so a change of the host's clock during a run cannot stretch or shorten a deadline.
// Parts of a millisecond are dropped: 2 s and 345678901 ns give 2345.
static long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Names are compared up to the first '=', so an entry A=1 is dropped when `extra` holds A=2.
// Entries of `extra` are not compared with each other: a name given twice there appears twice in
// the result.
static std::vector<std::string> merged_environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; entry++) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto &e : extra)
            replaced = replaced || e.substr(0, e.find('=')) == name;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// closing null pointer is the end mark execve needs for both of its lists.
static std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> result;
    for (auto &t : texts)
        result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

[[noreturn]] static void exec_child(const program_run &run, int in_fd, int out_fd, int err_fd) {
    // run_program makes the same call for the child, so the group exists whichever process runs
    // first, and a later kill(-pid) finds it.
    setpgid(0, 0);
    // dup2 leaves close-on-exec off on descriptors 0 to 2, so these survive the execve, while the
    // pipe ends made with O_CLOEXEC close there.
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // run_program ignores SIGPIPE in the test process, and an ignored signal stays ignored through
    // fork and execve. Without this reset a program from the second run on would start with
    // another disposition than from a shell.
    signal(SIGPIPE, SIG_DFL);
    if (run.file_size_limit >= 0) {
        // Writes beyond the limit then fail with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(run.file_size_limit),
                     static_cast<rlim_t>(run.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<std::string> args = run.argv;
    std::vector<std::string> env = merged_environment(run.env);
    auto argv = pointers(args);
    auto envp = pointers(env);
    // execve searches no PATH, so argv[0] must be a path. It returns only on failure; the child
    // then leaves by _exit, which skips the exit handlers and stdio buffers inherited from the
    // test process. The test sees status 127.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// The stop signal of a run, sent once when it is due.
struct stop_plan {
    pid_t pid;
    int signal;
    long long due_ms;
};

// Sends the stop signal when it is due; returns how long the wait may last until then.
static long long send_stop_when_due(stop_plan *stop, long long left) {
    if (stop->signal == 0)
        return left;
    const long long until = stop->due_ms - now_ms();
    if (until > 0)
        return until < left ? until : left;
    kill(stop->pid, stop->signal);
    stop->signal = 0;
    return left;
}

// Reads both pipes until they close or the deadline passes; returns false on timeout.
static bool drain(int out_fd, int err_fd, program_result *result, long long deadline,
                  stop_plan *stop) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result->out, &result->err};
    int open_count = 2;
    while (open_count > 0) {
        long long left = send_stop_when_due(stop, deadline - now_ms());
        if (left <= 0)
            return false;
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
        for (int i = 0; i < 2; i++) {
            // A hang-up without data also sets revents; the read then returns 0 and the pipe is
            // counted as closed. poll skips an entry whose descriptor is negative, which is how a
            // finished pipe drops out.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    return true;
}

// Closed pipes do not mean that the process has ended, so the deadline goes on counting here.
// waitpid is asked without blocking, every 2 ms, to let the deadline be checked in between. A
// child ended by a signal leaves `status` at -1.
static void wait_child(pid_t pid, program_result *result, long long deadline) {
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (now_ms() > deadline) {
            // The negative pid reaches the whole group, descendants included. The blocking waitpid
            // after it then reaps the child, and `signal` becomes SIGKILL.
            kill(-pid, SIGKILL);
            result->timed_out = true;
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    if (WIFEXITED(status)) {
        result->status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result->signal = WTERMSIG(status);
    }
}

// In a sanitizer build a report aborts the child, which fails most cases by its status or
// its standard error alone; this fails those that look at neither.
static void expect_no_sanitizer_report(const program_run &run, const program_result &result) {
    for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: "})
        if (result.err.find(mark) != std::string::npos) {
            ADD_FAILURE() << run.argv[0] << " reported:\n" << result.err;
            return;
        }
}

program_result run_program(const program_run &run) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        exec_child(run, in[0], out[1], err[1]);
    setpgid(pid, pid);
    // The parent must give up the child's ends: as long as it held a write end of the output pipes
    // itself, drain would never see them close.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A program that exits without reading its input would otherwise end the test process with
    // SIGPIPE at the write below.
    signal(SIGPIPE, SIG_IGN);
    if (!run.stdin_text.empty())
        (void)!write(in[1], run.stdin_text.data(), run.stdin_text.size());
    // Closing the write end gives the program end of file on its standard input, also when there
    // was no text.
    close(in[1]);
    program_result result;
    long long deadline = now_ms() + run.timeout_ms;
    stop_plan stop = {pid, run.stop_signal, now_ms() + run.stop_at_ms};
    if (!drain(out[0], err[0], &result, deadline, &stop)) {
        kill(-pid, SIGKILL);
        result.timed_out = true;
    }
    wait_child(pid, &result, deadline);
    for (int fd : {out[0], err[0]})
        close(fd);
    expect_no_sanitizer_report(run, result);
    return result;
}

program_result run_extcap(const std::vector<std::string> &arguments,
                          const std::vector<std::string> &env, int timeout_ms) {
    program_run run;
    run.argv.push_back(ORVANE_PROGRAM_PATH);
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    // merged_environment would keep both entries if the default were added beside one of the
    // caller's, so it is added only when `env` has none.
    bool library_given = false;
    for (const std::string &entry : env)
        library_given = library_given || entry.rfind("LD_LIBRARY_PATH=", 0) == 0;
    if (!library_given)
        run.env.push_back(std::string("LD_LIBRARY_PATH=") + VORNSIM_LIBRARY_DIR);
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.timeout_ms = timeout_ms;
    return run_program(run);
}

std::vector<char *> argument_vector(std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (auto &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

uint64_t wall_clock_ms() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string make_temp_dir(const std::string &stem) {
    std::string pattern = std::string(ORVANE_TEST_TMPDIR) + "/" + stem + "-XXXXXX";
    // The result is ignored because the folder usually exists already; if it could not be made,
    // mkdtemp fails and throws.
    mkdir(ORVANE_TEST_TMPDIR, 0777);
    // mkdtemp replaces the six X in place, so `pattern` holds the real path afterwards. It makes
    // the folder with mode 0700, and the chmod below opens it to other users.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    chmod(pattern.c_str(), 0777);
    return pattern;
}

void remove_tree(const std::string &path) {
    if (path.empty())
        return;
    std::string command = "rm -rf '" + path + "'";
    (void)!system(command.c_str());
}
