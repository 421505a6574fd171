// Levelled log lines: the log file, the first error kept, the lines for the toolbar's window.
#include "log.h"

#include "control.h"

#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

FILE *logging_file = nullptr;
int32_t logging_level = 0;

// The toolbar's Log window: its level (negative while there is none); and the first ERROR
// message logged since the start or forget_first_error.
static int32_t window_level = -1;
static char first_error[LOG_MESSAGE_SIZE];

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

static bool level_lets_through(int flags, int level, int32_t threshold) {
    const auto &entry = log_levels[level];
    return (flags & entry.flag) != 0 && threshold >= entry.threshold;
}

// A call that no level lets through costs no formatting: the capture loop logs every
// frame at INFO, and most captures run below that level.
static bool any_level_lets_through(int flags, int32_t threshold) {
    for (size_t level = 0; level < sizeof log_levels / sizeof log_levels[0]; level++)
        if (level_lets_through(flags, static_cast<int>(level), threshold))
            return true;
    return false;
}

void log_to_window(int32_t level) {
    window_level = level;
}

void forget_first_error(void) {
    first_error[0] = '\0';
}

const char *first_error_logged(void) {
    return first_error;
}

static void put_in_window(const char *line) {
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        send_control_message(CONTROL_LOG, CONTROL_ADD, line);
        return;
    }
    char ended[LOG_LINE_SIZE + 1];
    snprintf(ended, sizeof ended, "%s\n", line);
    send_control_message(CONTROL_LOG, CONTROL_ADD, ended);
}

// The first ERROR message is kept whatever the levels (for the error dialog).
static bool keeps_first_error(int flags) {
    return (flags & ERROR) != 0 && first_error[0] == '\0';
}

int log_dump(FILE *stream, int flags, const char *format, ...) {
    const bool to_file = stream != nullptr && any_level_lets_through(flags, logging_level);
    const bool to_window =
        window_level > LOG_LEVEL_OFF && any_level_lets_through(flags, window_level);
    if (!to_file && !to_window && !keeps_first_error(flags))
        return 0;
    char message[LOG_MESSAGE_SIZE];
    va_list values;
    va_start(values, format);
    vsnprintf(message, sizeof message, format, values);
    va_end(values);
    if (keeps_first_error(flags))
        snprintf(first_error, sizeof first_error, "%s", message);
    for (size_t level = 0; level < sizeof log_levels / sizeof log_levels[0]; level++) {
        const bool file_line =
            to_file && level_lets_through(flags, static_cast<int>(level), logging_level);
        const bool window_line =
            to_window && level_lets_through(flags, static_cast<int>(level), window_level);
        if (!file_line && !window_line)
            continue;
        char line[LOG_LINE_SIZE];
        snprintf(line, sizeof line, "%s%s", log_levels[level].prefix, message);
        if (file_line)
            log_put(line, stream);
        if (window_line)
            put_in_window(line);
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

// As fopen(path, "w") (created with mode 0666 less the umask, or emptied), but never
// through a symbolic link in the last component: a link planted where the log is to go
// (in a folder others can write to) would otherwise empty and fill the file it points at.
// Nor does a FIFO there that nobody reads hold the program in its open for ever: the open
// does not wait, and the writes to what it opened do again.
static FILE *create_log_stream(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "w");
    if (stream == nullptr)
        close(fd);
    return stream;
}

int open_logfile(const char *path, uint32_t level) {
    logging_file = create_log_stream(path);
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
