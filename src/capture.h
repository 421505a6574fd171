// The capture loop and its pcapng stream on Wireshark's FIFO, one packet per received frame.
#ifndef ORVANE_CAPTURE_H
#define ORVANE_CAPTURE_H

#include "bus/vorn.h"
#include "channel.h"
#include "socketcan_payload.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct capture_filter;
struct cmdline;

enum {
    READ_WAIT_MS = 1000, // how long one read waits for a frame
};

enum {
    STREAM_OPEN_BOUND_MS = 10000, // how long a capture waits for Wireshark to open the FIFO
    STREAM_OPEN_POLL_MS = 2,      // ... looking this often
};

// Opens `fifo` (a path that is no FIFO: a plain file) for writing. Returns the stream,
// or null when it cannot be opened; logs nothing, as setup_pcapng_fifo reports a null
// stream.
FILE *open_pcapng_fifo(const char *fifo);

// Opens the FIFO at `fifo` for writing once a reader has opened it (Wireshark, or a
// reader that waits in its own open), trying every `poll_ms` for `bound_ms` at most, so
// that a reader that never comes (Wireshark gone) cannot hold the program for ever.
// Returns the descriptor, non-blocking, or -1 with errno (ENXIO: no reader came).
int open_fifo_for_reader(const char *fifo, uint32_t bound_ms, uint32_t poll_ms);

// Writes the Section Header and Interface Description Blocks to `stream`, the FIFO that
// open_pcapng_fifo opened, each flushed on its own; a capture filter in cmd->capture_filter
// goes into the interface block's if_filter. Returns the stream, or null after
// logging why: a null `stream` (the FIFO could not be opened) or a failed write (the
// stream is then closed).
FILE *setup_pcapng_fifo(FILE *stream, const cmdline *cmd);

// Writes the Section Header and Interface Description Blocks, without interface
// information, and closes `stream`: the stream of a capture that ended before its first
// frame. Logs nothing but a failed write.
void close_as_empty_capture(FILE *stream, const cmdline *cmd);

// Writes `message` as one Enhanced Packet Block straight to the stream's descriptor, so
// that it is out, not in a buffer, when the call returns (through stdio and a flush only
// when stdio still holds earlier bytes of the stream). Returns 0 when the block is out, 1
// (after logging, as put_frame logs) when the write failed. It waits as the stream's
// writes do and holds nothing back: the capture itself writes through put_frame
// (capture_stream.h), which never lets a slow reader hold it up.
int write_pcapng_fifo(FILE *stream, const can_message *message);

// Captures from the channel on `handle` into `stream`, the FIFO or file named by
// cmd->fifo as opened (null when it could not be), writing the frames that pass `filter`
// (compiled from cmd->capture_filter), until a read or a write fails, a stop signal came
// (see catch_stop_signals, which it calls before the first byte), or, while nothing is
// written (a quiet bus, frames filtered out), the FIFO's reader is gone. A read failure
// and a stop signal close the stream with an Interface Statistics Block. Closes the
// stream. Always returns 1: the capture has no normal end, Wireshark stops it; after a
// stop signal, stop_signal_caught says which.
int extcap_capture(int32_t channel, vornHandle handle, const cmdline *cmd, FILE *stream,
                   const capture_filter *filter);

#endif
