// The interface toolbar during a capture started from the Wireshark window.
//
// What the program shows there (the bus figures once a second, a status message when the channel
// goes on the bus, the log lines, an error dialog for a failure) and what it takes from it (the
// Reset button). Built on the control pipes (control.h) and the bus statistics (bus_statistics.h);
// main and the capture loop call it.
//
// Every function does nothing unless the capture was given a control pipe: tshark and
// scripts see the program exactly as without the toolbar.
#ifndef ORVANE_TOOLBAR_H
#define ORVANE_TOOLBAR_H

#include "bus/vorn.h"

#include <stdint.h>

struct can_message;
struct controller_view;
struct cmdline;

// Opens the control pipes of a capture (--capture with --extcap-control-in or -out): from
// now on the log lines at cmd->log_level also go to the Log window.
void open_toolbar(const cmdline *cmd);

// The channel is on the bus: says so in the status bar and starts the bus figures.
void announce_capture(const cmdline *cmd);

// How long the next read may wait, in milliseconds: `wait_ms`, or less so that the
// toolbar is looked after in time.
uint32_t toolbar_read_wait(uint32_t wait_ms);

// Counts a frame as the library reported it (receive time in ticks, not yet shifted).
void count_toolbar_frame(const can_message *message);

// Frames were lost `times` times so far: from now on the bus figures end with "lost N
// times".
void show_toolbar_losses(uint64_t times);

// The controller's state and counters as the capture now knows them: from now on the bus
// figures end with them (format_controller), before the losses, e.g. "error passive, TEC 0,
// REC 131, lost 2 times". A `changed` state is also a status-bar message, e.g. "Channel 0:
// error passive, TEC 0, REC 131".
void show_toolbar_health(const controller_view *controller, bool changed);

// Looks after the toolbar when it is due: opens control-out once the window has opened
// its end, handles the window's requests, sends the figures of each second of bus time
// as it closes. `bus_quiet`: the last read found no frame, so none is queued and the
// seconds that the host's clock says are over can close.
void look_after_toolbar(bool bus_quiet);

// Shows the capture's failure in an error dialog: the first ERROR line logged
// (first_error_logged). Before the stream opened, waits up to CONTROL_GRACE_MS for the window's end
// of control-out. Then closes the control pipes.
void show_failure_in_window(void);

// The same with the system's own words for its cause after the line, e.g. "The capture
// failed: Write of can frame to pipe failed: No space left on device"; an empty `cause`
// adds nothing.
void show_failure_in_window_because(const char *cause);

// Shows a read that failed mid-capture in an error dialog: the call, its status, the
// library's own text for it and what it likely means, e.g. "The capture failed: reading
// channel 0 failed, stat=-3 (<text>): the adapter may have been unplugged". Asks the
// library for the text only when the capture has control pipes. Then closes them.
void show_read_failure_in_window(int32_t channel, vornStatus status);

// True from open_toolbar on, while the capture has control pipes.
bool toolbar_is_on(void);

// Closes the control pipes.
void close_toolbar(void);

#endif
