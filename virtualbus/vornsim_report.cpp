// The report of a refused file on standard error, in one write.
#include "vornsim_report.h"

#include <stdio.h>
#include <unistd.h>

void vornsim_report_problem(const char *file, long line, const char *reason) {
    char message[1536];
    int length = snprintf(message, sizeof message, "vornsim: %s:%ld: %s\n", file, line, reason);
    if (length < 0)
        return;
    if (length >= int(sizeof message)) {
        length = int(sizeof message) - 1;
        message[length - 1] = '\n';
    }
    // One write, so that a message never interleaves with another process's.
    ssize_t written = write(2, message, size_t(length));
    (void)written;
}
