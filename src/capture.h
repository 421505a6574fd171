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

// Opens the FIFO at `fifo` for writing, which waits until Wireshark has opened it for
// reading. Returns the stream, or null when it cannot be opened; logs nothing, as
// setup_pcapng_fifo reports a null stream.
FILE *open_pcapng_fifo(const char *fifo);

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
// (after logging) when the write failed.
int write_pcapng_fifo(FILE *stream, const can_message *message);

// Captures from the channel on `handle` into `stream`, the FIFO named by cmd->fifo as
// open_pcapng_fifo opened it (null when it could not), writing the frames that pass
// `filter` (compiled from cmd->capture_filter), until a read or a write fails, or, while
// nothing is written (a quiet bus, frames filtered out), the FIFO's reader is gone. Closes
// the stream. Always returns 1: the capture has no normal end, Wireshark stops it.
int extcap_capture(int32_t channel, vornHandle handle, const cmdline *cmd, FILE *stream,
                   const capture_filter *filter);

#endif
