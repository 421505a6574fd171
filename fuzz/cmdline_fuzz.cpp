// Fuzz target: the log pre-scan, the parser and the capture filter compiler on any arguments.
//
// The input is split at NUL bytes into arguments (argv[0] is the program's name). Both
// passes run in-process exactly as `main` runs them; what they print on standard output
// and standard error goes to /dev/null, and a log file the arguments would create is
// /dev/null too, so a run never writes a file named by the input. (Standard error is
// swapped as a stream only: the sanitizers' reports still reach the terminal.) Texts must stay
// NUL-terminated within their fields, no flag may hold anything but 0 or 1, the time-stamp
// resolution only 3 or 6; a compiled filter holds 1 to 64 id elements and no mask that
// tests the error-frame bit.
#include "capture_filter.h"
#include "cmdline.h"
#include "log.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_ARGUMENTS = 128;
constexpr size_t MAX_INPUT = 8192;

// Room for every argument and its terminating NUL.
char argument_bytes[MAX_INPUT + MAX_ARGUMENTS + 1];
char *arguments[MAX_ARGUMENTS + 1];
char program_name[] = "orvane_can_extcap";
char null_device[] = "/dev/null";
FILE *null_stream;

int split_arguments(const uint8_t *data, size_t size) {
    memcpy(argument_bytes, data, size);
    argument_bytes[size] = '\0';
    int count = 0;
    arguments[count++] = program_name;
    for (size_t start = 0; start <= size && count < MAX_ARGUMENTS;) {
        char *argument = argument_bytes + start;
        arguments[count++] = argument;
        start += strlen(argument) + 1;
    }
    arguments[count] = nullptr;
    return count;
}

// A value that the pre-scan would take as the log file's name becomes /dev/null. Values
// it refuses (a missing or over-long one) stay, so every refusal is still reached.
void send_log_files_nowhere(int argc) {
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(arguments[i], "--logfile") != 0)
            continue;
        char *value = arguments[i + 1];
        if (is_not_argument(value) && strlen(value) < CMDLINE_TEXT_SIZE)
            arguments[i + 1] = null_device;
    }
}

bool text_is_terminated(const char *text) {
    return memchr(text, '\0', CMDLINE_TEXT_SIZE) != nullptr;
}

bool is_flag(int32_t value) {
    return value == 0 || value == 1;
}

void check_record(const cmdline &cmd) {
    if (!text_is_terminated(cmd.fifo) || !text_is_terminated(cmd.logfile) ||
        !text_is_terminated(cmd.control_in) || !text_is_terminated(cmd.control_out) ||
        !text_is_terminated(cmd.app_name) || !text_is_terminated(cmd.capture_filter))
        abort();
    if (!is_flag(cmd.do_interfaces) || !is_flag(cmd.do_capture) || !is_flag(cmd.do_config) ||
        !is_flag(cmd.do_dlts) || !is_flag(cmd.silent) || !is_flag(cmd.canfd) || !is_flag(cmd.log) ||
        !is_flag(cmd.pcapng_interface_info))
        abort();
    if (cmd.log_level > 5)
        abort();
    // The channel set-up turns the resolution into a timer scale: only 3 and 6 may pass.
    if (cmd.timestamp_resolution != 3 && cmd.timestamp_resolution != 6)
        abort();
    if (cmd.capture_filter_given != TEXT_ABSENT && cmd.capture_filter_given != TEXT_TAKEN &&
        cmd.capture_filter_given != TEXT_TOO_LONG)
        abort();
}

void check_filter(const char *text) {
    static capture_filter filter;
    char reason[CAPTURE_FILTER_REASON_SIZE];
    if (compile_capture_filter(text, &filter, reason) != 0) {
        if (memchr(reason, '\0', sizeof reason) == nullptr || strchr(reason, '\n') != nullptr)
            abort(); // the reason is one line
        return;
    }
    if (filter.id_count < 1 || filter.id_count > CAPTURE_FILTER_ID_ELEMENTS)
        abort();
    for (uint32_t i = 0; i < filter.id_count; i++)
        if (filter.ids[i].can_mask & 0x20000000u)
            abort();
    capture_filter_passes(&filter, 0x20000000u);
    capture_filter_passes(&filter, 0x80000123u);
}

void close_log() {
    if (logging_file != nullptr)
        fclose(logging_file);
    logging_file = nullptr;
    logging_level = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    null_stream = fopen("/dev/null", "w");
    if (null_stream == nullptr || freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_INPUT)
        return -1; // longer vectors reach no other code; keep the corpus small
    int argc = split_arguments(data, size);
    send_log_files_nowhere(argc);
    static cmdline cmd;
    init_cmdline(&cmd);
    FILE *terminal = stderr;
    stderr = null_stream;
    if (init_logfile(argc, arguments, &cmd) == 0)
        parse_arguments(argc, arguments, &cmd);
    stderr = terminal;
    check_record(cmd);
    check_filter(cmd.capture_filter);
    close_log();
    return 0;
}
