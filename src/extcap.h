// The answers on standard output: the discovery answers and the verdict on a capture filter.
//
// The three discovery answers are in Wireshark's extcap sentence syntax. Problems go to the log
// only; every discovery answer returns 0.
#ifndef ORVANE_EXTCAP_H
#define ORVANE_EXTCAP_H

#include <stdint.h>

#include "channel_facts.h"

#include <stddef.h>

#define EXTCAP_VERSION "0.1.0.131.beta"

// The extcap line, whose help is `help_address` (see help_page.h), one interface line per
// channel of the bus library, then the control lines of the interface toolbar.
int extcap_interfaces(const char *app_name, const char *help_address);

// The one data-link-type line: SocketCAN, for every interface.
int extcap_dlts(void);

// The options Wireshark offers for `channel`: classic bit rate and timing always, CAN FD
// only on a channel that can run it, time-quanta timing only where the channel takes it
// too, and the log options.
int extcap_config(int32_t channel);

// Room for any library text as a sentence value: each byte may become the three of U+FFFD.
enum { SENTENCE_VALUE_SIZE = 3 * (CHANNEL_TEXT_SIZE - 1) + 1 };

// Copies the NUL-terminated `text` into `value` (`size` bytes of room) as a value that
// cannot break the sentence it stands in, nor make Wireshark drop it, and returns its
// length. Wireshark ends a value at a '}' before '{', a blank or the line's end, splits
// sentences at line ends, and drops a line that is not valid UTF-8; it knows no escapes.
// So '{' becomes '(' and '}' ')'; line ends, tabs and every other control character (C0,
// DEL, C1) a blank; each ill-formed UTF-8 sequence (a stray or truncated sequence, an
// overlong form, a surrogate, beyond U+10FFFF) one U+FFFD, as Unicode recommends. Anything
// else, '\' included, stays byte for byte. The value is cut before the first character
// that would not fit; it always ends in a NUL.
size_t make_sentence_value(const char *text, char *value, size_t size);

struct cmdline;

// Wireshark's check of the capture filter a user typed (--extcap-capture-filter without
// --capture): any line on standard output marks the filter invalid and is shown to the
// user. So a filter that a capture takes prints nothing at all and returns 0; any other,
// one too long for the command line included (cmd->capture_filter_given), prints the one
// line "REASON. Syntax: ..." (the reason's first letter capital), logs "Invalid capture
// filter: REASON" at ERROR and returns 1.
int extcap_capture_filter(const cmdline *cmd);

#endif
