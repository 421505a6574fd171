// Levelled log lines in an optional log file.
//
// Diagnostics never go to standard output (it carries the extcap protocol) nor to
// standard error (Wireshark shows it to the user as an error). They go to the log file
// that `--log --logfile PATH` asks for, filtered by `--log_level`, and, in a capture
// started from the Wireshark window, to the toolbar's Log window (log_to_window).
#ifndef ORVANE_LOG_H
#define ORVANE_LOG_H

#include <stdint.h>
#include <stdio.h>

// Level flags of a log_dump call. INFO is the most detailed level.
enum log_flag : int {
    INFO = 1,    // written from logging_level 4: "[INFO]: "
    DEBUG = 2,   // written from logging_level 3: "[DEBUG]: "
    WARNING = 4, // written from logging_level 2: "[WARNING]: "
    ERROR = 8,   // written from logging_level 1: "[ERROR]: "
};

// Values of logging_level (--log_level): each lets through its own flag and those above.
enum {
    LOG_LEVEL_OFF = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARNING = 2,
    LOG_LEVEL_DEBUG = 3,
    LOG_LEVEL_INFO = 4,
    LOG_LEVEL_HIGHEST = 5, // accepted, and writes as much as LOG_LEVEL_INFO
};

enum {
    LOG_MESSAGE_SIZE = 496, // a message keeps at most 495 characters
    LOG_LINE_SIZE = 512,    // prefix + message; never cut, as the longest prefix has 11
};

// The open log file, or null while logging is off. Set once by init_logfile.
extern FILE *logging_file;
// 0 writes nothing; 1 ERROR; 2 also WARNING; 3 also DEBUG; 4 and 5 everything.
extern int32_t logging_level;

// Formats `format` printf-style and writes one line per flag in `flags` whose level
// logging_level reaches, in the order ERROR, WARNING, DEBUG, INFO, each behind its
// prefix and flushed at once. Adds no newline: the format carries its own. A message
// longer than 495 characters is cut to its first 495. Writes nothing when `stream` is
// null. Returns 0.
int log_dump(FILE *stream, int flags, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// From now on, each line that `level` (a logging_level value) lets through also goes to
// the toolbar's Log window, whether or not there is a log file; a negative level ends it.
// A line goes to the window as to the file, with its prefix, and with a line end when it
// has none.
void log_to_window(int32_t level);

// The first ERROR message (without prefix) logged since the start or the last
// forget_first_error, whatever the levels and the log file; empty when there was none.
const char *first_error_logged(void);
void forget_first_error(void);

// Writes `line` to `stream` and flushes it; does nothing when `stream` is null. Returns 0.
int log_put(const char *line, FILE *stream);

// Opens the log file at `path` (created with mode 0666 less the umask, or emptied when it
// exists), sets logging_file and logging_level to `level`, and writes the first line:
// "Log started " and the local date with its own newline, then an empty line. A path whose
// last component is a symbolic link is refused, wherever it points, and so is a FIFO that
// nobody reads. Returns 0, or 1 after
// writing "Creation of log file failed.\n" to standard error, with logging left off.
int open_logfile(const char *path, uint32_t level);

#endif
