// The capture's stream: every block out whole at once, held back while Wireshark is slow to read.
//
// A reader that keeps up gets each frame's block the moment it is read, in one write(2).
// A pipe that stays full for STALL_WAIT_MS (Wireshark busy: a heavy display filter, a
// redraw) no longer holds the capture up: the blocks wait in the pending blocks, in
// order and with their receive times, and the bus is read on, so that the library's
// receive queue never overflows. They go out as soon as the reader takes more, several
// whole blocks per write, at most PIPE_BUF bytes to a pipe, so that a kill never leaves
// half a block. Only beyond the pending blocks are frames dropped, and then counted: the
// first frame that goes out after them carries epb_dropcount, preceded by an error frame
// of receive overflow as Linux reports a full queue.
//
// A regular file never blocks. When its device fills up, it is cut back to its last whole
// block, so that it reads clean.
#ifndef ORVANE_CAPTURE_STREAM_H
#define ORVANE_CAPTURE_STREAM_H

#include <stdint.h>
#include <stdio.h>

struct can_message;
struct capture_counters;
struct capture_filter;

enum {
    STALL_WAIT_MS = 20,    // how long a full pipe may hold up the capture, as a blocking
                           // write would: 580 frames of a full CAN FD bus in the library
    HELD_READ_WAIT_MS = 5, // how long a read waits while blocks are pending
    END_WAIT_MS = 2000,    // at the end: how long pending blocks wait for the reader
};

// The pending blocks hold about 11 s of a full CAN FD bus: at 1 and 8 Mbit/s the
// shortest CAN FD frames come 29,000 times a second, each a 104-byte packet block, 3.0 MB/s.
// Static storage, touched only when a write would block: a healthy capture never uses it.
constexpr uint32_t PENDING_BYTES = 32u << 20;

// Starts writing the capture's frames to `stream`, whose header blocks are out: the
// descriptor of a pipe stops blocking. `counters` and `filter` (which decides whether the
// error frame that marks a drop is written) must outlive the capture.
void start_capture_stream(FILE *stream, capture_counters *counters, const capture_filter *filter);

// Puts the packet block of `message` (its time on pcapng's clock) on the stream: written,
// held back, or, beyond the pending blocks, dropped and counted. Logs "Message written to
// pipe. canfd N" as each block goes out or is held. Returns 0, or 1 after logging when a
// write failed (a regular file is then cut back to its last whole block).
int put_frame(const can_message *message);

// Logs what became of a frame's block as the capture always has: at INFO "Message written
// to pipe. canfd N" when it went out; else at ERROR "Write of can frame to pipe failed."
// (or canfd), and when `error_code` is not -1, "Error when writing can frame occured.".
void log_frame_write(bool canfd, bool written, int error_code);

// Hands pending blocks to the reader as far as it takes them, without waiting. Returns 0,
// or 1 after logging when a write failed.
int move_pending_blocks(void);

// How long the next read may wait: `wait_ms`, or HELD_READ_WAIT_MS while blocks are
// pending, so that they go out soon after the reader takes more on a quiet bus too.
uint32_t stream_read_wait(uint32_t wait_ms);

// The end of a capture whose stream is still open: the pending blocks go out, each write
// waiting for the reader END_WAIT_MS at most, then the closing statistics block at
// `end_time`. The log has a WARNING line for the frames dropped since the last one that went
// out ("N frames dropped while Wireshark did not read."), and one for the blocks the reader
// did not take in time ("N frames held back were never read by Wireshark."), after which
// nothing more is written. SIGPIPE is ignored from then on: a reader that left makes the
// writes fail. Returns 0 when all of it is on the stream.
int close_stream_with_statistics(uint64_t end_time);

// The system's text for the error of the write that failed, e.g. "No space left on
// device"; empty when no write failed or it failed without an error.
const char *stream_error_text(void);

#endif
