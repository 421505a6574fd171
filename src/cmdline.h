// The options record and the command-line parser.
//
// Wireshark starts the program with extcap options (--extcap-interfaces, --extcap-config,
// --capture ...) and the options of the configuration dialog. The parser stores them in
// one plain record that `main` owns for the whole run; no stage copies or frees it.
#ifndef ORVANE_CMDLINE_H
#define ORVANE_CMDLINE_H

#include <stdint.h>

enum { CMDLINE_TEXT_SIZE = 256 }; // a text option holds at most 255 bytes, never cut

// Whether a text option with a marker was met with a value, and what became of it.
enum text_given : int32_t {
    TEXT_ABSENT = 0,   // not met (or met without a value)
    TEXT_TAKEN = 1,    // the field holds the value; an empty one too
    TEXT_TOO_LONG = 2, // refused, longer than 255 bytes; the field kept its text
};

// Everything the command line can set. A flag holds 0 or 1; a text is NUL-terminated.
struct cmdline {
    char fifo[CMDLINE_TEXT_SIZE];     // --fifo: where the pcapng stream goes
    char app_name[CMDLINE_TEXT_SIZE]; // display name and pcapng user application; no option
    int32_t channel;                  // --extcap-interface; -1: none chosen
    int32_t do_interfaces;            // --extcap-interfaces
    int32_t version_minor;            // --extcap-version=MAJOR.MINOR, recorded only
    int32_t version_major;
    int32_t do_capture;              // --capture
    int32_t do_config;               // --extcap-config
    int32_t silent;                  // --silent: listen-only on the bus
    int32_t advanced_bus_conf_canfd; // --advanced_bus_conf_canfd: time-quanta CAN FD timing
    int32_t advanced_bus_conf;       // --advanced_bus_conf: explicit classic timing
    int32_t canfd;                   // --canfd
    int32_t bitrate;                 // --bitrate: a classic preset, -9..-1
    uint32_t bitrate_advanced;       // bit/s, with the explicit classic timing below
    uint32_t tseg1_advanced;         // time quanta
    uint32_t tseg2_advanced;         // time quanta
    uint32_t sjw_advanced;
    uint32_t nr_sampling_points_advanced;        // 1..3 when given
    int32_t bitrate_arbitration_phase;           // a CAN FD preset, -1001..-1000
    int32_t bitrate_data_phase;                  // a CAN FD preset, -1007..-1000
    uint32_t bitrate_arbitration_phase_advanced; // recorded only
    uint32_t phase1_arbitration_advanced;        // time quanta of the arbitration phase
    uint32_t phase2_arbitration_advanced;
    uint32_t prop_arbitration_advanced;
    uint32_t prescaler_arbitration_advanced;
    uint32_t sjw_arbitration_advanced;
    uint32_t bitrate_data_phase_advanced; // recorded only
    uint32_t phase1_data_advanced;        // time quanta of the data phase
    uint32_t phase2_data_advanced;
    uint32_t prop_data_advanced;      // the channel set-up forces it to 0
    uint32_t prescaler_data_advanced; // the channel set-up forces it to the arbitration one
    uint32_t sjw_data_advanced;
    int32_t pcapng_interface_info;   // --pcapng_interface_info: name, description, speed in the IDB
    int32_t timestamp_resolution;    // --timestamp_resolution: a tick is 10^-this s, 3 or 6
    int32_t do_dlts;                 // --extcap-dlts
    int32_t log;                     // --log, taken by the log pre-scan
    uint32_t log_level;              // --log_level 0..5, taken by the log pre-scan
    char logfile[CMDLINE_TEXT_SIZE]; // --logfile, taken by the log pre-scan
    char control_in[CMDLINE_TEXT_SIZE];     // --extcap-control-in, recorded only
    char control_out[CMDLINE_TEXT_SIZE];    // --extcap-control-out, recorded only
    char capture_filter[CMDLINE_TEXT_SIZE]; // --extcap-capture-filter, unchecked by the parser
    int32_t capture_filter_given;           // a text_given: an empty filter given is TAKEN
};

// Fills every field with its default.
void init_cmdline(cmdline *cmd);

// The log pre-scan: takes --log, --log_level (0..5) and --logfile from the arguments into
// `cmd`, and when --log was given opens the log file (open_logfile). Returns 0, or 1 when
// --log was given and a log option was bad or the file could not be created. Other
// arguments are left to the full parser.
int init_logfile(int argc, char *argv[], cmdline *cmd);

// Initialises the bus library, then stores every option of argv[1..argc-1] in `cmd`.
// Logs each stored value at DEBUG and each fault at ERROR; prints the usage text on
// -?, --help or -h (and stops there), and two notice lines on standard output for an
// argument it does not know. Returns 0, or 1 when the parse failed: a help request, a
// missing value, a refused number or an over-long text.
int parse_arguments(int argc, char *argv[], cmdline *cmd);

// Reads `text` as a base-10 number into *field when it lies in lowest..highest. Returns 0
// when stored, 1 when refused (no number, overflow, out of range: one ERROR line each,
// naming `option`). The field changes only when the value is stored.
int check_int_argument(int32_t *field, const char *text, const char *option, int32_t lowest,
                       int32_t highest);

// The same for an unsigned field. A text that starts with '-' and reads as non-zero is
// refused with an ERROR line but returns 0: a negative value never fails the parse.
int check_unsigned_int_argument(uint32_t *field, const char *text, const char *option,
                                uint32_t lowest, uint32_t highest);

// Returns 1 when `text` can serve as an option's value: non-null and not starting with
// "--" (so "-3" and "" are values), else 0.
int is_not_argument(const char *text);

// Writes the usage text and one newline to standard output.
void usage(void);

#endif
