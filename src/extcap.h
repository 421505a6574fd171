// The three discovery answers Wireshark asks for on standard output, in its extcap
// sentence syntax. Problems go to the log only; every function returns 0.
#ifndef ORVANE_EXTCAP_H
#define ORVANE_EXTCAP_H

#include <stdint.h>

#define EXTCAP_VERSION "0.1.0.131.beta"
#define EXTCAP_HELP_URL "https://www.orvane.com/"
#define LINKTYPE_CAN_SOCKETCAN 227

// The extcap line, then one interface line per channel of the bus library.
int extcap_interfaces(const char *app_name);

// The one data-link-type line: SocketCAN, for every interface.
int extcap_dlts(void);

// The options Wireshark offers for `channel`: classic bit rate and timing always, CAN FD
// only on a channel that can run it, time-quanta timing only where the channel takes it
// too, and the log options.
int extcap_config(int32_t channel);

#endif
