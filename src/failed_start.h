// Failed starts: releasing Wireshark's waiting reader, and the empty capture for the window.
#ifndef ORVANE_FAILED_START_H
#define ORVANE_FAILED_START_H

#include <stdio.h>

struct cmdline;

// True when `path` names a FIFO. Only a FIFO has a reader waiting: anything else (a plain
// file given with --fifo) is left as it was.
bool is_fifo(const char *path);

// Releases the reader of a capture that failed before its stream opened: shows the failure
// in the window (see show_failure_in_window), unless the FIFO found no reader; opens the
// FIFO at cmd->fifo without blocking, trying again for up to 3 s until Wireshark has
// opened its end; and ends the stream at once, as an empty capture when the capture was
// started from the window. Nothing is opened for a run that is no capture or a path that
// is no FIFO, nor when no reader came (Wireshark gone).
void release_waiting_reader(const cmdline *cmd);

// Ends a capture that failed once `stream`, its FIFO, was open: shows the failure in the
// window and ends the stream, as an empty capture when the capture was started from the
// window, and closes it. A null `stream` (the path is no FIFO, so nothing was opened) is
// handed to release_waiting_reader.
void end_failed_start(FILE *stream, const cmdline *cmd);

#endif
