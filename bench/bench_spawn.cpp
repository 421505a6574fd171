// bench_spawn: runs one command and reports what it cost, for the benchmark runner.
//
//   bench_spawn PROGRAM [ARGUMENT...]
//
// The command's standard output goes to /dev/null; its standard error and environment are
// bench_spawn's own. When it has ended, bench_spawn prints one line:
//
//   <wall ns> <user CPU us> <system CPU us> <peak resident KiB> <exit status or -signal>
//
// Wall time runs from just before the fork to the end of the wait. bench_spawn is linked
// statically and touches little memory, because a forked child starts with its parent's
// resident pages and Linux counts them in the child's peak: a large parent would hide the
// peak of a small command.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static uint64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

static uint64_t microseconds(const timeval &time) {
    return uint64_t(time.tv_sec) * 1000000u + uint64_t(time.tv_usec);
}

// The child: standard output to /dev/null, then the command.
static void run_command(char **command) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    execv(command[0], command);
    perror(command[0]);
    _exit(127);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: bench_spawn PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const uint64_t start = now_ns();
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0)
        run_command(argv + 1);
    int status = 0;
    rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        return 1;
    }
    const uint64_t wall = now_ns() - start;
    const int ended = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    printf("%llu %llu %llu %ld %d\n", (unsigned long long)wall,
           (unsigned long long)microseconds(usage.ru_utime),
           (unsigned long long)microseconds(usage.ru_stime), usage.ru_maxrss, ended);
    return 0;
}
