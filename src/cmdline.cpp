// The command-line parser: the option table, the log pre-scan and the checked readers of values.
#include "cmdline.h"

#include "bus/vorn.h"
#include "channel.h"
#include "log.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void init_cmdline(cmdline *cmd) {
    *cmd = cmdline{};
    strcpy(cmd->app_name, "Orvane Extcap (Wireshark)");
    cmd->channel = -1;
    cmd->bitrate = vornBITRATE_500K;
    cmd->bitrate_arbitration_phase = vornFD_BITRATE_1M_80P;
    cmd->bitrate_data_phase = vornFD_BITRATE_8M_80P;
    cmd->timestamp_resolution = TIMESTAMP_RESOLUTION_MS;
    // The level Wireshark's dialog shows as chosen, which a capture gets when the user
    // turned the log on but never saved a level (then nothing passes --log_level).
    cmd->log_level = LOG_LEVEL_WARNING;
}

enum option_kind {
    OPTION_FLAG,     // no value; sets its flag to 1
    OPTION_VERSION,  // --extcap-version=MAJOR.MINOR, value inside the argument
    OPTION_SIGNED,   // value in the next argument, checked by check_int_argument
    OPTION_UNSIGNED, // value in the next argument, checked by check_unsigned_int_argument
    OPTION_TEXT,     // value in the next argument, at most 255 bytes
};

// One command-line option. Only the field of the option's kind is set.
struct option_descriptor {
    const char *name;
    option_kind kind;
    int32_t cmdline::*int_field;                    // OPTION_FLAG, OPTION_SIGNED
    uint32_t cmdline::*unsigned_field;              // OPTION_UNSIGNED
    char (cmdline::*text_field)[CMDLINE_TEXT_SIZE]; // OPTION_TEXT
    int64_t lowest, highest;                        // accepted numbers, both included
    const char *debug_line;                         // OPTION_FLAG: the DEBUG line when set
    bool missing_value_fails;                       // a number option without value fails the parse
    int32_t cmdline::*given_field = nullptr;        // OPTION_TEXT: a text_given marker, or none
    const int32_t *choices = nullptr; // OPTION_SIGNED: the only numbers taken, or none (any)
    int32_t choice_count = 0;
};

static constexpr int32_t INT_FIELD_MAX = 2147483647;

static constexpr option_descriptor flag_option(const char *name, int32_t cmdline::*field,
                                               const char *debug_line) {
    return {name, OPTION_FLAG, field, nullptr, nullptr, 0, 0, debug_line, true};
}

static constexpr option_descriptor signed_option(const char *name, int32_t cmdline::*field,
                                                 int32_t lowest, int32_t highest,
                                                 bool missing_value_fails = true) {
    return {name,    OPTION_SIGNED,      field, nullptr, nullptr, lowest, highest,
            nullptr, missing_value_fails};
}

// A selector whose values do not fill a range: only `choices` are taken, as if the others
// lay beyond its bounds.
template <size_t N>
static constexpr option_descriptor choice_option(const char *name, int32_t cmdline::*field,
                                                 const int32_t (&choices)[N]) {
    option_descriptor option = signed_option(name, field, choices[0], choices[N - 1]);
    option.choices = choices;
    option.choice_count = N;
    return option;
}

static constexpr option_descriptor unsigned_option(const char *name, uint32_t cmdline::*field,
                                                   uint32_t lowest = 0,
                                                   uint32_t highest = INT_FIELD_MAX) {
    return {name, OPTION_UNSIGNED, nullptr, field, nullptr, lowest, highest, nullptr, true};
}

static constexpr option_descriptor text_option(const char *name,
                                               char (cmdline::*field)[CMDLINE_TEXT_SIZE],
                                               int32_t cmdline::*given_field = nullptr) {
    return {name, OPTION_TEXT, nullptr, nullptr, field, 0, 0, nullptr, true, given_field};
}

static constexpr char VERSION_PREFIX[] = "--extcap-version=";

// In ascending order, as choice_option takes the first and last for its bounds.
static constexpr int32_t timestamp_resolutions[] = {TIMESTAMP_RESOLUTION_MS,
                                                    TIMESTAMP_RESOLUTION_US};

// Every option the parser knows, in the order of comparison. The usage text is a fixed
// text of its own and names a slightly different set on purpose; the log options are
// taken by the log pre-scan and are unknown here.
static constexpr option_descriptor options[] = {
    flag_option("--extcap-interfaces", &cmdline::do_interfaces, "--extcap-interfaces\n"),
    {VERSION_PREFIX, OPTION_VERSION, nullptr, nullptr, nullptr, 0, 0, nullptr, true},
    signed_option("--extcap-interface", &cmdline::channel, 0, INT_FIELD_MAX),
    text_option("--fifo", &cmdline::fifo),
    flag_option("--extcap-dlts", &cmdline::do_dlts, "--extcap-dlts = 1\n"),
    flag_option("--extcap-config", &cmdline::do_config, "--extcap-config = 1\n"),
    flag_option("--capture", &cmdline::do_capture, "--capture = 1\n"),
    flag_option("--silent", &cmdline::silent, "--silent = 1\n"),
    signed_option("--bitrate", &cmdline::bitrate, vornBITRATE_10K, vornBITRATE_1M),
    unsigned_option("--bitrate_advanced", &cmdline::bitrate_advanced),
    unsigned_option("--tseg1_advanced", &cmdline::tseg1_advanced),
    unsigned_option("--tseg2_advanced", &cmdline::tseg2_advanced),
    unsigned_option("--sjw_advanced", &cmdline::sjw_advanced),
    unsigned_option("--nr_sampling_points_advanced", &cmdline::nr_sampling_points_advanced, 1, 3),
    flag_option("--canfd", &cmdline::canfd, "--canfd = 1\n"),
    // Wireshark passes no selector default, so these two may come without a value.
    signed_option("--bitrate_arbitration_phase", &cmdline::bitrate_arbitration_phase,
                  vornFD_BITRATE_1M_80P, vornFD_BITRATE_500K_80P, false),
    signed_option("--bitrate_data_phase", &cmdline::bitrate_data_phase, vornFD_BITRATE_2M_60P,
                  vornFD_BITRATE_500K_80P, false),
    unsigned_option("--bitrate_arbitration_phase_advanced",
                    &cmdline::bitrate_arbitration_phase_advanced),
    unsigned_option("--phase1_arbitration_advanced", &cmdline::phase1_arbitration_advanced),
    unsigned_option("--phase2_arbitration_advanced", &cmdline::phase2_arbitration_advanced),
    unsigned_option("--prop_arbitration_advanced", &cmdline::prop_arbitration_advanced),
    unsigned_option("--prescaler_arbitration_advanced", &cmdline::prescaler_arbitration_advanced),
    unsigned_option("--sjw_arbitration_advanced", &cmdline::sjw_arbitration_advanced),
    unsigned_option("--bitrate_data_phase_advanced", &cmdline::bitrate_data_phase_advanced),
    unsigned_option("--phase1_data_advanced", &cmdline::phase1_data_advanced),
    unsigned_option("--phase2_data_advanced", &cmdline::phase2_data_advanced),
    unsigned_option("--prop_data_advanced", &cmdline::prop_data_advanced),
    unsigned_option("--prescaler_data_advanced", &cmdline::prescaler_data_advanced),
    unsigned_option("--sjw_data_advanced", &cmdline::sjw_data_advanced),
    flag_option("--advanced_bus_conf_canfd", &cmdline::advanced_bus_conf_canfd,
                "--advanced_bus_conf_brs = 1\n"),
    flag_option("--advanced_bus_conf", &cmdline::advanced_bus_conf, "--advanced_bus_conf = 1\n"),
    flag_option("--pcapng_interface_info", &cmdline::pcapng_interface_info,
                "--pcapng_interface_info = 1\n"),
    choice_option("--timestamp_resolution", &cmdline::timestamp_resolution, timestamp_resolutions),
    text_option("--extcap-control-in", &cmdline::control_in),
    text_option("--extcap-control-out", &cmdline::control_out),
    text_option("--extcap-capture-filter", &cmdline::capture_filter,
                &cmdline::capture_filter_given),
};

// The refusals both checkers share: no number at the start of the text, or a number
// beyond the platform's long. Logs the refusal and returns false.
static bool number_was_read(const char *text, const char *stop, const char *option) {
    if (stop == text) {
        log_dump(logging_file, ERROR, "%s only takes numbers.\n", option);
        return false;
    }
    if (errno == ERANGE) {
        log_dump(logging_file, ERROR, "%s encountered an error. Error %s\n", option,
                 strerror(ERANGE));
        return false;
    }
    return true;
}

static void log_not_in_range(const char *text, const char *option) {
    log_dump(logging_file, ERROR, "Parameter %s not in range for argument %s\n", text, option);
}

// Reads `text` into *number when it lies in lowest..highest; logs a refusal.
static bool read_int_in_range(const char *text, const char *option, int32_t lowest, int32_t highest,
                              int32_t *number) {
    char *stop = nullptr;
    errno = 0;
    long value = strtol(text, &stop, 10);
    if (!number_was_read(text, stop, option))
        return false;
    // The whole number read is tested before it is narrowed, so 4294967296 is not 0.
    if (value < lowest || value > highest) {
        log_not_in_range(text, option);
        return false;
    }
    *number = static_cast<int32_t>(value);
    return true;
}

int check_int_argument(int32_t *field, const char *text, const char *option, int32_t lowest,
                       int32_t highest) {
    int32_t number = 0;
    if (!read_int_in_range(text, option, lowest, highest, &number))
        return 1;
    *field = number;
    log_dump(logging_file, DEBUG, "%s = %d\n", option, *field);
    return 0;
}

// check_int_argument for a selector of choices: a number between them is refused too.
static int check_choice_argument(const option_descriptor &option, const char *text,
                                 int32_t *field) {
    int32_t number = 0;
    if (!read_int_in_range(text, option.name, static_cast<int32_t>(option.lowest),
                           static_cast<int32_t>(option.highest), &number))
        return 1;
    for (int32_t i = 0; i < option.choice_count; i++)
        if (option.choices[i] == number) {
            *field = number;
            log_dump(logging_file, DEBUG, "%s = %d\n", option.name, *field);
            return 0;
        }
    log_not_in_range(text, option.name);
    return 1;
}

int check_unsigned_int_argument(uint32_t *field, const char *text, const char *option,
                                uint32_t lowest, uint32_t highest) {
    char *stop = nullptr;
    errno = 0;
    unsigned long number = strtoul(text, &stop, 10);
    if (!number_was_read(text, stop, option))
        return 1;
    if (text[0] == '-' && number != 0) {
        log_dump(logging_file, ERROR, "%s don't take negative numbers.\n", option);
        return 0; // refused, yet the parse goes on as if nothing happened
    }
    if (number < lowest || number > highest) {
        log_dump(logging_file, ERROR, "Parameter %s not in range for argument %s\n", text, option);
        return 1;
    }
    *field = static_cast<uint32_t>(number);
    log_dump(logging_file, DEBUG, "%s = %d\n", option, static_cast<int>(*field));
    return 0;
}

int is_not_argument(const char *text) {
    if (text == nullptr)
        return 0;
    if (text[0] != '-')
        return 1;
    return text[1] != '-' ? 1 : 0;
}

// --- The log pre-scan: the log options, before the parser, so that the log is open while
// the parser and everything after it run. ---

// One step of the pre-scan: looks at argv[position] and returns how many arguments it
// took (1 or 2). Sets *result to 1 when a log option was bad. Nothing it logs is written
// anywhere: the log file does not exist yet.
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

int init_logfile(int argc, char *argv[], cmdline *cmd) {
    int result = 0;
    for (int position = 1; position < argc;)
        position += prescan_log_option(argc, argv, position, cmd, &result);
    if (cmd->log == 0)
        return 0; // bad log options count only when logging was asked for
    if (open_logfile(cmd->logfile, cmd->log_level) != 0)
        return 1;
    return result;
}

// Reads one number as "%d" would (blanks, sign, digits), refusing one that does not fit
// an int instead of leaving its value to chance.
static bool read_version_number(const char *text, const char **end, int32_t *number) {
    char *stop = nullptr;
    errno = 0;
    long value = strtol(text, &stop, 10);
    if (stop == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    *number = static_cast<int32_t>(value);
    *end = stop;
    return true;
}

// --extcap-version=MAJOR.MINOR: both numbers are stored, or neither.
static void take_version(const char *argument, cmdline *cmd) {
    const char *rest = argument + sizeof VERSION_PREFIX - 1;
    int32_t major = 0;
    int32_t minor = 0;
    if (!read_version_number(rest, &rest, &major) || *rest != '.' ||
        !read_version_number(rest + 1, &rest, &minor)) {
        log_dump(logging_file, WARNING, "Could not retreive version.\n");
        return;
    }
    cmd->version_major = major;
    cmd->version_minor = minor;
    log_dump(logging_file, DEBUG, "--extcap-version = %d.%d\n", major, minor);
}

// A number option: checks and stores its value. Returns the arguments consumed.
static int take_number(const option_descriptor &option, const char *value, cmdline *cmd,
                       int *result) {
    if (!is_not_argument(value)) {
        log_dump(logging_file, ERROR, "%s needs a parameter. Check usage with --help.\n",
                 option.name);
        if (option.missing_value_fails)
            *result = 1;
        return 1;
    }
    int refused = 0;
    if (option.kind == OPTION_UNSIGNED)
        refused = check_unsigned_int_argument(&(cmd->*option.unsigned_field), value, option.name,
                                              static_cast<uint32_t>(option.lowest),
                                              static_cast<uint32_t>(option.highest));
    else if (option.choices != nullptr)
        refused = check_choice_argument(option, value, &(cmd->*option.int_field));
    else
        refused = check_int_argument(&(cmd->*option.int_field), value, option.name,
                                     static_cast<int32_t>(option.lowest),
                                     static_cast<int32_t>(option.highest));
    if (refused)
        *result = 1;
    return 2;
}

// A text option: copies its value whole or refuses it. Returns the arguments consumed.
static int take_text(const option_descriptor &option, const char *value, cmdline *cmd,
                     int *result) {
    if (!is_not_argument(value)) {
        log_dump(logging_file, ERROR, "%s needs a parameter.\n", option.name);
        *result = 1;
        return 1;
    }
    char *field = cmd->*option.text_field;
    bool too_long = strnlen(value, CMDLINE_TEXT_SIZE) >= CMDLINE_TEXT_SIZE;
    if (option.given_field != nullptr)
        cmd->*option.given_field = too_long ? TEXT_TOO_LONG : TEXT_TAKEN;
    if (too_long) {
        log_dump(logging_file, ERROR, "%s string is to large, it is limited to 255 bytes.\n",
                 option.name);
        *result = 1;
        return 2;
    }
    strcpy(field, value);
    log_dump(logging_file, DEBUG, "%s = %s\n", option.name, field);
    return 2;
}

static int take_option(const option_descriptor &option, const char *argument, const char *value,
                       cmdline *cmd, int *result) {
    switch (option.kind) {
    case OPTION_FLAG:
        cmd->*option.int_field = 1;
        log_dump(logging_file, DEBUG, "%s", option.debug_line);
        return 1;
    case OPTION_VERSION:
        take_version(argument, cmd);
        return 1;
    case OPTION_SIGNED:
    case OPTION_UNSIGNED:
        return take_number(option, value, cmd, result);
    case OPTION_TEXT:
        return take_text(option, value, cmd, result);
    }
    return 1;
}

static bool option_matches(const option_descriptor &option, const char *argument) {
    if (option.kind == OPTION_VERSION)
        return strncmp(argument, option.name, sizeof VERSION_PREFIX - 1) == 0;
    return strcmp(argument, option.name) == 0;
}

static const option_descriptor *find_option(const char *argument) {
    for (const option_descriptor &option : options)
        if (option_matches(option, argument))
            return &option;
    return nullptr;
}

static bool is_help_request(const char *argument) {
    return strcmp(argument, "-?") == 0 || strcmp(argument, "--help") == 0 ||
           strcmp(argument, "-h") == 0;
}

int parse_arguments(int argc, char *argv[], cmdline *cmd) {
    vornInitializeLibrary();
    int result = 0;
    if (argc < 2)
        return 0;
    for (int position = 1; position < argc;) {
        const char *argument = argv[position];
        if (is_help_request(argument)) {
            usage();
            return 1;
        }
        const option_descriptor *option = find_option(argument);
        if (option == nullptr) {
            printf("Could not interpret argument: %s\n", argument);
            fputs("Check the usage of the program with --help\n", stdout);
            position += 1;
            continue;
        }
        const char *value = position + 1 < argc ? argv[position + 1] : nullptr;
        position += take_option(*option, argument, value, cmd, &result);
    }
    return result;
}

// The usage text is part of the output, kept as it stands (its spellings included).
static const char usage_text[] =
    "Usage: \n"
    "\torvane_can_extcap [commands]\n"
    "\n"
    "Commands:\n"
    "\t--extcap-interfaces                         Show which interfaces are available.\n"
    "\t--extcap-version=x.x                        Set minor and major version.\n"
    "\t--extcap-interface <iface>                  Set which interface to use\n"
    "\t--extcap-dlts                               Show the available Data Link Types "
    "supported.\n"
    "\t--extcap-config                             Show the different configuration options "
    "available.\n"
    "\n"
    "\t--fifo <filepath>                           Set the name of the file used to write to. "
    "At most 256 characters (bytes).\n"
    "\t--capture                                   Enable capturing of packets.\n"
    "\n"
    "can:\n"
    "\t--bitrate <rate>                            Set the bitrate used by the interface. Is "
    "one of the predefiend constants vornBITRATE_xxx.\n"
    "\t--silent                                    Silent Mode\n"
    "\t--advanced_bus_conf                         Use advanced bus configuration options "
    "instead of a default option with --bitrate.\n"
    "\t--phase1_advanced <integer>                 Phase segment 1, in number of time quanta.\n"
    "\t--phase2_advanced <integer>                 Phase segment 2, in number of time quanta.\n"
    "\t--prop_advanced <integer>                   Propagation segment, in number of time "
    "quanta.\n"
    "\t--prescaler_advanced <integer>              The prescaler to be used.\n"
    "\t--sjw_advanced                              The value of the Synchronization Jump Width "
    "(SJW) should be less than Phase Segment 1 and Phase Segment 2.\n"
    "\t\n"
    "canFD:\n"
    "\t--canfd                                     Enable canfd.\n"
    "\t--bitrate_arbitration_phase <integer>       Set the bitrate used by the interface for "
    "the arbitration phase. Is one of the predefiend constants vornFD_BITRATE_xxx.\n"
    "\t--bitrate_data_phase <integer>              Set the bitrate used by the interface for "
    "the data phase. Is one of the predefiend constants vornFD_BITRATE_xxx.\n"
    "\t--advanced_bus_conf_brs                     Use advanced bus configuration options "
    "instead of a default options with --bitrate_arbitration_phase and --bitrate_data_phase.\n"
    "\n"
    "\t--phase1_arbitration_advanced <integer>     Phase segment 1, in number of time quanta.\n"
    "\t--phase2_arbitration_advanced <integer>     Phase segment 2, in number of time quanta.\n"
    "\t--prop_arbitration_advanced <integer>       Propagation segment, in number of time "
    "quanta.\n"
    "\t--prescaler_arbitration_advanced <integer>  The prescaler to be used.\n"
    "\t--sjw_arbitration_advanced                  The value of the Synchronization Jump Width "
    "(SJW) should be less than Phase Segment 1 and Phase Segment 2.\n"
    "\n"
    "\t--phase1_data_advanced <integer>            Phase segment 1, in number of time quanta.\n"
    "\t--phase2_data_advanced <integer>            Phase segment 2, in number of time quanta.\n"
    "\t--prop_data_advanced <integer>              Propagation segment, in number of time "
    "quanta.\n"
    "\t--prescaler_data_advanced <integer>         The prescaler to be used.\n"
    "\t--sjw_data_advanced                         The value of the Synchronization Jump Width "
    "(SJW) should be less than Phase Segment 1 and Phase Segment 2.\n"
    "\n"
    "Log:\n"
    "\t--log                                       Enable logging.\n"
    "\t--log_level <integer>                       The level of log messages to write.\n"
    "\t--logfile <filepath>                        The file to write log messages to.\n"
    "\n"
    "PcapNG:\n"
    "\t--pcapng_interface_info                     Record interface information in the pcapng "
    "file.\n"
    "\n"
    "General options:\n"
    "\t--help             Show this help messege.\n"
    "\t-h                 Show this help messege.\n"
    "\t-?                 Show this help messege.";

void usage(void) {
    fputs(usage_text, stdout);
    fputs("\n", stdout);
}
