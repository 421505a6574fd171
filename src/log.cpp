#include "log.h"

#include "cmdline.h"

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

// One step of the pre-scan: looks at argv[position] and returns how many arguments it
// took (1 or 2). Sets *result to 1 when a log option was bad.
static int prescan_log_option(int argc, char *argv[], int position, cmdline *cmd, int *result) {
    const char *option = argv[position];
    const char *value = position + 1 < argc ? argv[position + 1] : nullptr;
    bool has_value = is_not_argument(value) != 0;
    if (strcmp(option, "--log") == 0) {
        cmd->log = 1;
        log_dump(logging_file, DEBUG, "--log = 1\n");
        return 1;
    }
    if (strcmp(option, "--log_level") == 0) {
        if (!has_value) {
            log_dump(nullptr, ERROR, "%s needs a parameter. Check usage with --help.\n", option);
            *result = 1;
            return 1;
        }
        if (check_unsigned_int_argument(&cmd->log_level, value, option, LOG_LEVEL_OFF,
                                        LOG_LEVEL_HIGHEST) != 0)
            *result = 1;
        return 2;
    }
    if (strcmp(option, "--logfile") == 0) {
        if (!has_value) {
            log_dump(nullptr, ERROR, "%s needs a parameter.", option);
            *result = 1;
            return 1;
        }
        if (strnlen(value, sizeof cmd->logfile) >= sizeof cmd->logfile) {
            log_dump(logging_file, ERROR, "%s string is to large, it is limited to 255 bytes.",
                     option);
            *result = 1;
            return 2;
        }
        strcpy(cmd->logfile, value);
        log_dump(nullptr, DEBUG, "%s = %s\n", option, cmd->logfile);
        return 2;
    }
    return 1;
}

// Opens the log file and writes its first line: "Log started " with the local date,
// whose asctime text ends in its own newline, then one more newline.
static int open_logfile(const cmdline *cmd) {
    logging_file = fopen(cmd->logfile, "w");
    if (logging_file == nullptr) {
        fputs("Creation of log file failed.\n", stderr);
        return 1;
    }
    logging_level = static_cast<int32_t>(cmd->log_level);
    time_t now = time(nullptr);
    fprintf(logging_file, "Log started %s\n", asctime(localtime(&now)));
    fflush(logging_file);
    return 0;
}

int init_logfile(int argc, char *argv[], cmdline *cmd) {
    int result = 0;
    for (int position = 1; position < argc;)
        position += prescan_log_option(argc, argv, position, cmd, &result);
    if (cmd->log == 0)
        return 0; // bad log options count only when logging was asked for
    if (open_logfile(cmd) != 0)
        return 1;
    return result;
}
