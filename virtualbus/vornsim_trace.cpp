// The call trace: the file looked up once, each line formatted and appended in one write.
#include "vornsim_trace.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

enum trace_state { not_looked, off, on };

trace_state state = not_looked;
int trace_fd = -1;

void look_at_environment() {
    const char *path = getenv("VORNSIM_TRACE");
    // Set first, so an unset or empty variable or a failed open stays off until the next reset.
    state = off;
    if (!path || !*path)
        return;
    trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (trace_fd >= 0)
        state = on;
}

} // namespace

void vornsim_trace_reset() {
    if (trace_fd >= 0)
        close(trace_fd);
    trace_fd = -1;
    state = not_looked;
}

bool vornsim_tracing() {
    if (state == not_looked)
        look_at_environment();
    return state == on;
}

void vornsim_trace(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0)
        return;
    // vsnprintf returns the untruncated length: for 600 it stored 510 characters, and the newline
    // replaces the NUL at index 510.
    if (length > int(sizeof line) - 2)
        length = int(sizeof line) - 2;
    line[length++] = '\n';
    ssize_t written = write(trace_fd, line, size_t(length));
    (void)written;
}
