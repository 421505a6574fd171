// The answers on standard output: the discovery answers and the verdict on a capture filter.
//
// The three discovery answers are in Wireshark's extcap sentence syntax. Problems go to the log
// only; every discovery answer returns 0.
#ifndef ORVANE_EXTCAP_H
#define ORVANE_EXTCAP_H

#include <stdint.h>

#define EXTCAP_VERSION "0.1.0.131.beta"
#define EXTCAP_HELP_URL "https://www.orvane.com/"

// The extcap line, one interface line per channel of the bus library, then the control
// lines of the interface toolbar.
int extcap_interfaces(const char *app_name);

// The one data-link-type line: SocketCAN, for every interface.
int extcap_dlts(void);

// The options Wireshark offers for `channel`: classic bit rate and timing always, CAN FD
// only on a channel that can run it, time-quanta timing only where the channel takes it
// too, and the log options.
int extcap_config(int32_t channel);

struct cmdline;

// Wireshark's check of the capture filter a user typed (--extcap-capture-filter without
// --capture): any line on standard output marks the filter invalid and is shown to the
// user. So a filter that a capture takes prints nothing at all and returns 0; any other,
// one too long for the command line included (cmd->capture_filter_given), prints the one
// line "REASON. Syntax: ..." (the reason's first letter capital), logs "Invalid capture
// filter: REASON" at ERROR and returns 1.
int extcap_capture_filter(const cmdline *cmd);

#endif
