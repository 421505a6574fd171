#include "log.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>

FILE *logging_file = nullptr;
int32_t logging_level = 0;

// The levels in the order in which one call writes its lines.
static const struct {
    int flag;
    int32_t threshold; // lowest logging_level that lets the flag through
    const char *prefix;
} log_levels[] = {
    {ERROR, LOG_LEVEL_ERROR, "[ERROR]: "},
    {WARNING, LOG_LEVEL_WARNING, "[WARNING]: "},
    {DEBUG, LOG_LEVEL_DEBUG, "[DEBUG]: "},
    {INFO, LOG_LEVEL_INFO, "[INFO]: "},
};

static bool level_lets_through(int flags, int level) {
    const auto &entry = log_levels[level];
    return (flags & entry.flag) != 0 && logging_level >= entry.threshold;
}

// A call that no level lets through costs no formatting: the capture loop logs every
// frame at INFO, and most captures run below that level.
static bool any_level_lets_through(int flags) {
    for (size_t level = 0; level < sizeof log_levels / sizeof log_levels[0]; level++)
        if (level_lets_through(flags, static_cast<int>(level)))
            return true;
    return false;
}

int log_dump(FILE *stream, int flags, const char *format, ...) {
    if (stream == nullptr || !any_level_lets_through(flags))
        return 0;
    char message[LOG_MESSAGE_SIZE];
    va_list values;
    va_start(values, format);
    vsnprintf(message, sizeof message, format, values);
    va_end(values);
    for (size_t level = 0; level < sizeof log_levels / sizeof log_levels[0]; level++) {
        if (!level_lets_through(flags, static_cast<int>(level)))
            continue;
        char line[LOG_LINE_SIZE];
        snprintf(line, sizeof line, "%s%s", log_levels[level].prefix, message);
        log_put(line, stream);
    }
    return 0;
}

int log_put(const char *line, FILE *stream) {
    if (stream == nullptr)
        return 0;
    fputs(line, stream);
    fflush(stream); // a capture ends when Wireshark kills it: every line must be out by then
    return 0;
}

int open_logfile(const char *path, uint32_t level) {
    logging_file = fopen(path, "w");
    if (logging_file == nullptr) {
        fputs("Creation of log file failed.\n", stderr);
        return 1;
    }
    logging_level = static_cast<int32_t>(level);
    // The first line: "Log started " with the local date, whose asctime text ends in its
    // own newline, then one more newline.
    time_t now = time(nullptr);
    const struct tm *local = localtime(&now);
    fprintf(logging_file, "Log started %s\n", local != nullptr ? asctime(local) : "(no date)\n");
    fflush(logging_file);
    return 0;
}
