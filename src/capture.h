// The capture: the pcapng stream on Wireshark's FIFO and the loop that feeds it one
// LINKTYPE_CAN_SOCKETCAN packet per received frame.
#ifndef ORVANE_CAPTURE_H
#define ORVANE_CAPTURE_H

#include "bus/vorn.h"
#include "channel.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct capture_filter;
struct cmdline;

enum {
    LINKTYPE_CAN_SOCKETCAN = 227, // the pcap link type of SocketCAN frames
    CAN_MESSAGE_DATA_SIZE = 64,
    CLASSIC_PAYLOAD_SIZE = 16, // SocketCAN classic frame: id word, length, 3 bytes, 8 data
    CANFD_PAYLOAD_SIZE = 72,   // SocketCAN CAN FD frame: id word, length, flags, 2 bytes, 64 data
    READ_WAIT_MS = 1000,       // how long one read waits for a frame
};

// One received frame, as the bus library reported it.
struct can_message {
    uint64_t time;  // receive time on pcapng's clock: ticks (ms or us) since 1970 UTC
    uint32_t id;    // low 32 bits of the identifier
    uint32_t dlc;   // data length in bytes as reported; may exceed the data that came
    uint32_t flags; // the library's frame flags (vornMSG_xxx, vornFDMSG_xxx)
    uint8_t data[CAN_MESSAGE_DATA_SIZE]; // the first dlc bytes (at most 64) are the data
};

// The CAN ID word of the SocketCAN header: the identifier with the extended, remote and
// error bits of the frame flags.
uint32_t socketcan_id_word(const can_message *message);

// Lays out `message` as a SocketCAN packet in `payload` and returns its length: 72 for a
// CAN FD frame, else 16. The ID word is big-endian; unused bytes are zero. A classic
// length of 9 to 15 is written as length 8 with the code in byte 7; any longer classic
// length as 8, a CAN FD length above 64 as 64. A classic error frame always has length 8.
// Never copies beyond the data fields.
uint32_t build_socketcan_payload(const can_message *message, uint8_t payload[CANFD_PAYLOAD_SIZE]);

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
