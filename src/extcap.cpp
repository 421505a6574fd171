// The discovery answers in extcap sentences, and the capture filter's verdict.
#include "extcap.h"

#include "bus/vorn.h"
#include "capture_filter.h"
#include "channel_facts.h"
#include "cmdline.h"
#include "log.h"

#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// The well-formed UTF-8 sequences (Unicode's table of them): the range of the first byte,
// the sequence's length and the range of its second byte; every later byte is 80..BF. The
// narrower second ranges exclude overlong forms (E0, F0), surrogates (ED) and code points
// beyond U+10FFFF (F4); C0, C1 and F5..FF begin nothing.
static const struct {
    uint8_t first_low, first_high;
    uint8_t length;
    uint8_t second_low, second_high;
} utf8_forms[] = {
    {0x00, 0x7f, 1, 0, 0},       {0xc2, 0xdf, 2, 0x80, 0xbf}, {0xe0, 0xe0, 3, 0xa0, 0xbf},
    {0xe1, 0xec, 3, 0x80, 0xbf}, {0xed, 0xed, 3, 0x80, 0x9f}, {0xee, 0xef, 3, 0x80, 0xbf},
    {0xf0, 0xf0, 4, 0x90, 0xbf}, {0xf1, 0xf3, 4, 0x80, 0xbf}, {0xf4, 0xf4, 4, 0x80, 0x8f},
};

// The length of the well-formed character at `at` (NUL-terminated), or 0 when its bytes
// begin none; then *ill_formed is the length of their longest start of one (at least 1),
// which one U+FFFD stands for. Never reads past the NUL, which no later byte matches.
static size_t utf8_character_length(const uint8_t *at, size_t *ill_formed) {
    for (const auto &form : utf8_forms) {
        if (at[0] < form.first_low || at[0] > form.first_high)
            continue;
        for (size_t k = 1; k < form.length; k++) {
            const uint8_t low = k == 1 ? form.second_low : 0x80;
            const uint8_t high = k == 1 ? form.second_high : 0xbf;
            if (at[k] < low || at[k] > high) {
                *ill_formed = k;
                return 0;
            }
        }
        return form.length;
    }
    *ill_formed = 1;
    return 0;
}

static char sentence_safe_ascii(uint8_t c) {
    if (c == '{')
        return '(';
    if (c == '}')
        return ')';
    return c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
}

size_t make_sentence_value(const char *text, char *value, size_t size) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(text);
    size_t written = 0;
    while (*at != 0) {
        size_t ill_formed = 0;
        const size_t length = utf8_character_length(at, &ill_formed);
        char piece[4];
        size_t piece_length = length;
        if (length == 0) {
            memcpy(piece, "\xef\xbf\xbd", 3); // U+FFFD REPLACEMENT CHARACTER
            piece_length = 3;
        } else if (length == 1) {
            piece[0] = sentence_safe_ascii(at[0]);
        } else if (at[0] == 0xc2 && at[1] < 0xa0) { // C1 control, U+0080..U+009F
            piece[0] = ' ';
            piece_length = 1;
        } else {
            memcpy(piece, at, length);
        }
        if (written + piece_length >= size)
            break;
        memcpy(value + written, piece, piece_length);
        written += piece_length;
        at += length > 0 ? length : ill_formed;
    }
    if (size > 0)
        value[written] = '\0';
    return written;
}

// Takes no channel because the answer is the same for every interface. 227 is the registered link
// type of SocketCAN frames, so it has to agree with the packet layout the capture writes.
int extcap_dlts(void) {
    fputs("dlt {number=227}{name=CAN_SOCKETCAN}{display=OrvaneCAN}\n", stdout);
    return 0;
}

// The interface toolbar (View > Interface Toolbars in Wireshark), after the interfaces. The
// numbers are those of control.h; a capture started from the window then gets the control
// pipes (toolbar.h says what goes through them).
static const char *const toolbar_lines[] = {
    "control {number=0}{type=string}{display=Bus}{tooltip=Bus load, frames and error frames "
    "of the last second; error frames since the start or the last Reset}\n",
    "control {number=1}{type=button}{display=Reset}{tooltip=Count the error frames from "
    "now on}\n",
    "control {number=2}{type=button}{role=logger}{display=Log}{tooltip=The capture's log "
    "lines}\n",
    "control {number=3}{type=button}{role=help}{display=Help}\n",
};

// Taking the table by reference lets the compiler deduce N, so a table needs neither a count nor
// an end marker, and a line added to it is printed without any other change. A plain pointer would
// not compile here.
template <size_t N>
static void print_lines(const char *const (&lines)[N]) {
    // The lines are written as data, not as a format: several contain a percent sign, as in "500
    // kbit/s 80%", which printf would try to interpret. Nothing is appended, so each entry must
    // bring its own newline or it would run into the next one.
    for (const char *line : lines)
        fputs(line, stdout);
}

int extcap_interfaces(const char *app_name, const char *help_address) {
    printf("extcap {version=%s}{help=%s}{display=%s}\n", EXTCAP_VERSION, help_address, app_name);
    int32_t count = read_channel_count();
    log_dump(logging_file, DEBUG, "Number of channels: %d\n", count);
    // A query that fails is logged and leaves its value cleared; the line is printed all
    // the same.
    for (int32_t index = 0; index < count; index++) {
        channel_identity identity;
        read_channel_identity(index, &identity);
        char description[SENTENCE_VALUE_SIZE];
        make_sentence_value(identity.description, description, sizeof description);
        printf("interface {value=%d}{display=%s - interface %d - serial %" PRId64
               " - channel %d}\n",
               index, description, index, identity.serial, identity.number_on_card);
    }
    print_lines(toolbar_lines);
    return 0;
}

// The configuration lines are part of the output exactly as they stand, spellings,
// blanks and the order of the selector values (by speed, not by code) included. Wireshark
// passes a selector's value only once a user saved it, and a boolflag only when it is
// "true": each value marked default is the one the program runs when nothing is passed.
static const char *const classic_lines[] = {
    "arg {number=100}{call=--bitrate}{display=Bus Speed}{tooltip=CAN Biterate "
    "defaults}{type=selector}\n",
    "value {arg=100}{value=-1}{display=1000 kbit/s}{default=false}\n",
    "value {arg=100}{value=-2}{display= 500 kbit/s}{default=true}\n",
    "value {arg=100}{value=-3}{display= 250 kbit/s}{default=false}\n",
    "value {arg=100}{value=-4}{display= 125 kbit/s}{default=false}\n",
    "value {arg=100}{value=-5}{display= 100 kbit/s}{default=false}\n",
    "value {arg=100}{value=-8}{display=  83 kbit/s}{default=false}\n",
    "value {arg=100}{value=-6}{display=  62 kbit/s}{default=false}\n",
    "value {arg=100}{value=-7}{display=  50 kbit/s}{default=false}\n",
    "value {arg=100}{value=-9}{display=  10 kbit/s}{default=false}\n",
    "arg {number=110}{call=--silent}{display=Silent Mode}{tooltip=Silent Mode}{type=boolflag}\n",
    "arg {number=115}{call=--pcapng_interface_info}{display=Record interface "
    "information}{tooltip=Record interface information in pcapng "
    "file}{type=boolflag}{default=true}\n",
    "arg {number=116}{call=--timestamp_resolution}{display=Time stamp resolution}{tooltip=The "
    "unit of the packet times: 1 ms, or 1 \u00b5s to time single frames and the gaps between "
    "them}{type=selector}\n",
    "value {arg=116}{value=3}{display=1 ms}{default=true}\n",
    "value {arg=116}{value=6}{display=1 \u00b5s}{default=false}\n",
    "arg {number=120}{call=--advanced_bus_conf}{display=Use advanced bus configuration from "
    "below}{tooltip=Use advanced settings instead of a default setting.}{type=boolflag}\n",
    "arg {number=130}{call=--bitrate_advanced}{display=Bus speed}{tooltip=The biterate (measured "
    "in bits per second) used for can.}{type=unsigned}{default=0}\n",
    "arg {number=135}{call=--tseg1_advanced}{display=Time Segment 1}{tooltip=Time segment 1, that "
    "is, the number of quanta from (but not including) the Sync Segment to the sampling "
    "point.}{type=unsigned}{default=0}\n",
    "arg {number=140}{call=--tseg2_advanced}{display=Time Segment 2}{tooltip=Time segment 2, that "
    "is, the number of quanta from the sampling point to the end of the "
    "bit.}{type=unsigned}{default=0}\n",
    "arg {number=145}{call=--sjw_advanced}{display=Synchronization Jump Width}{tooltip=The value "
    "of the Synchronization Jump Width (SJW), should be less than or equal to the smallest of Time "
    "segment 1 and 2.}{type=unsigned}{default=0}\n",
    "arg {number=150}{call=--nr_sampling_points_advanced}{display=Number of Sampling "
    "Points}{tooltip=The number of sampling points; can be 1 or "
    "3.}{type=unsigned}{default=1}{range=1,3}\n",
};

// The values are preset codes and must stay within the ranges cmdline.h gives for the two fields:
// -1001..-1000 for the arbitration phase, -1007..-1000 for the data phase. A value line belongs to
// its selector through the arg number, so 305 and 310 may both use -1001.
static const char *const canfd_lines[] = {
    "arg {number=300}{call=--canfd}{display=CANFD}{tooltip=Use "
    "canFD}{type=boolflag}{group=canFD}\n",
    "arg {number=305}{call=--bitrate_arbitration_phase}{display=Bus speed for arbitration "
    "phase}{tooltip=The biterate used for the arbitration phase in canFD, is one of the default "
    "vornFD_BITRATE_XXX.}{type=selector}{group=canFD}\n",
    "value {arg=305}{value=-1001}{display= 1000 kbit/s 80%}{default=true}{group=canFD}\n",
    "value {arg=305}{value=-1000}{display=  500 kbit/s 80%}{default=false}{group=canFD}\n",
    "arg {number=310}{call=--bitrate_data_phase}{display=Bus speed for data phase}{tooltip=The "
    "biterate used for the data phase in canFD, is one of the default "
    "vornFD_BITRATE_XXX.}{type=selector}{group=canFD}\n",
    "value {arg=310}{value=-1005}{display= 8000 kbit/s 80%}{default=true}{group=canFD}\n",
    "value {arg=310}{value=-1006}{display= 8000 kbit/s 70%}{default=false}{group=canFD}\n",
    "value {arg=310}{value=-1004}{display= 8000 kbit/s 60%}{default=false}{group=canFD}\n",
    "value {arg=310}{value=-1003}{display= 4000 kbit/s 80%}{default=false}{group=canFD}\n",
    "value {arg=310}{value=-1002}{display= 2000 kbit/s 80%}{default=false}{group=canFD}\n",
    "value {arg=310}{value=-1007}{display= 2000 kbit/s 60%}{default=false}{group=canFD}\n",
    "value {arg=310}{value=-1001}{display= 1000 kbit/s 80%}{default=false}{group=canFD}\n",
    "value {arg=310}{value=-1000}{display=  500 kbit/s 80%}{default=false}{group=canFD}\n",
};

// The flag 315 switches from the presets to the numbers below it. The two CAN FD bit rates in
// cmdline.h that are recorded only have no line here. Entries for the data propagation segment and
// the data prescaler have no effect of their own, since the channel set-up overrides both.
static const char *const time_quanta_lines[] = {
    "arg {number=315}{call=--advanced_bus_conf_canfd}{display=Use advanced bus configuration from "
    "below}{tooltip=Use advanced settings instead of a default "
    "setting.}{type=boolflag}{group=canFD}\n",
    "arg {number=325}{call=--phase1_arbitration_advanced}{display=Arbitration Phase Segment "
    "1}{tooltip=Phase segment 1, in number of time quanta for the arbitration "
    "phase.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=330}{call=--phase2_arbitration_advanced}{display=Arbitration Phase Segment "
    "2}{tooltip=Phase segment 2, in number of time quanta for the arbitration "
    "phase.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=335}{call=--prop_arbitration_advanced}{display=Arbitration Propagation "
    "Segment}{tooltip=Propagation segment, in number of time quanta for the arbitration "
    "phase.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=340}{call=--prescaler_arbitration_advanced}{display=Arbitration "
    "Prescaler}{tooltip=Prescaler for the arbitration "
    "phase}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=345}{call=--sjw_arbitration_advanced}{display=Arbitration Synchronization Jump "
    "Width}{tooltip=The value of the Synchronization Jump Width (SJW) for the arbitration phase, "
    "should be less than Phase Segment 1 and Phase Segment "
    "2.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=355}{call=--phase1_data_advanced}{display=Data Phase Segment 1}{tooltip=Phase "
    "segment 1, in number of time quanta for the data "
    "phase.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=360}{call=--phase2_data_advanced}{display=Data Phase Segment 2}{tooltip=Phase "
    "segment 2, in number of time quanta for the data "
    "phase.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=365}{call=--prop_data_advanced}{display=Data Propagation "
    "Segment}{tooltip=Propagation segment, in number of time quanta for the data phase. Set to "
    "0.}{type=unsigned}{default=0}{group=canFD}\n",
    "arg {number=370}{call=--prescaler_data_advanced}{display=Data Prescaler}{tooltip=Prescaler "
    "for the data phase, shoulb be equal to arbitration prescaler. Can be left "
    "blank.}{type=unsigned}{group=canFD}\n",
    "arg {number=375}{call=--sjw_data_advanced}{display=Data Synchronization Jump "
    "Width}{tooltip=The value of the Synchronization Jump Width (SJW) for the data phase, should "
    "be less than Phase Segment 1 and Phase Segment 2.}{type=unsigned}{default=0}{group=canFD}\n",
};

// The level numbers do not follow the usual order: INFO is 4 and DEBUG is 3. The parser also
// accepts 0 and 5, which the dialog does not offer. A level or file chosen without --log opens no
// log file.
static const char *const log_lines[] = {
    "arg {number=400}{call=--log}{display=Log}{tooltip=Enable logging}{type=boolflag}{group=Log}\n",
    "arg {number=410}{call=--log_level}{display=Log level}{tooltip=The level used for "
    "logging}{type=selector}{group=Log}\n",
    "value {arg=410}{value=4}{display= INFO}{default=false}{group=Log}\n",
    "value {arg=410}{value=3}{display= DEBUG}{default=false}{group=Log}\n",
    "value {arg=410}{value=2}{display= WARNING}{default=true}{group=Log}\n",
    "value {arg=410}{value=1}{display= ERROR}{default=false}{group=Log}\n",
    "arg {number=420}{call=--logfile}{display=Log file}{tooltip=The file used for "
    "logging}{type=fileselect}{group=Log}\n",
};

// Builds the dialog from up to four tables: classic and log options for every channel, with the
// CAN FD ones between them where the channel supports them. A channel without CAN FD thus gets two
// tables.
int extcap_config(int32_t channel) {
    bool canfd = has_canfd_cap(channel) != 0;
    bool time_quanta = support_tq_struct(channel) != 0;
    print_lines(classic_lines);
    if (canfd) {
        print_lines(canfd_lines);
        // Nested because these options tune the two CAN FD phases: a channel that reports
        // time-quanta support but no CAN FD gets none of them.
        if (time_quanta)
            print_lines(time_quanta_lines);
    }
    print_lines(log_lines);
    return 0;
}

// An accepted filter prints nothing and returns 0; a refused one prints a single line and returns
// 1. An absent or empty filter goes through the compiler like any other text.
int extcap_capture_filter(const cmdline *cmd) {
    // Read only after a refusal, so compile_capture_filter has to fill it whenever it returns
    // non-zero.
    char reason[CAPTURE_FILTER_REASON_SIZE];
    // Discarded on return: only whether the text compiles matters here.
    capture_filter filter;
    // This test must come first. The parser leaves the field unchanged when it refuses an
    // over-long text, so compiling it would judge some earlier text, not the one given: a filter
    // of 300 characters could pass as an empty one.
    if (cmd->capture_filter_given == TEXT_TOO_LONG)
        snprintf(reason, sizeof reason, "%s", capture_filter_too_long);
    else if (compile_capture_filter(cmd->capture_filter, &filter, reason) == 0)
        return 0;
    // Logged before the first letter is made upper case, because here the reason continues a
    // sentence after the colon.
    log_dump(logging_file, ERROR, "Invalid capture filter: %s\n", reason);
    // Wireshark shows the line in a status bar that elides its middle: the reason comes
    // first, as a sentence of its own.
    reason[0] = static_cast<char>(toupper(static_cast<unsigned char>(reason[0])));
    // A reason "bad id" would come out as "Bad id. " followed by the syntax text. It is passed as
    // an argument, so a percent sign in it is printed as it stands.
    printf("%s. %s\n", reason, capture_filter_syntax);
    return 1;
}
