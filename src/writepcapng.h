// pcapng block writer: lays out one complete block per call on an open stream.
//
// The writer knows nothing of CAN or of the bus: every field and option comes in as an
// argument. It keeps no state between calls, never flushes (the caller flushes after each
// block so that the reader sees it at once), allocates nothing, retries nothing and logs
// nothing.
//
// Common contract of the four block writers:
// - `stream` is an open, writable stream; the writer only writes to it.
// - Multi-byte fields are written in host byte order; the Section Header Block's
//   byte-order magic tells a reader which order that is.
// - Texts are NUL-terminated and may be null; they are written without their NUL. A text
//   option is written only when its text is non-null, non-empty and at most 65534 bytes
//   long; a longer text is left out whole, never cut short. Leaving an option out is no
//   failure. Options go out in ascending order of option code, each at most once, and a
//   block with at least one option ends its list with opt_endofopt.
// - Block Total Length is computed from the very options that are written, so it always
//   equals the number of bytes the block puts on the stream (a multiple of 4).
// - `byte_count` is the caller's running count of bytes put on the stream: each piece
//   adds its size right after it was written; it is never reset.
// - Returns true when the whole block is on the stream. Returns false as soon as one
//   piece is not accepted whole: then `*error_code` is errno if the stream's error
//   indicator is set and 0 if it is not, nothing more of the block is written, and
//   `byte_count` includes the pieces written before the failing one. On success
//   `*error_code` is left as the caller set it.
#ifndef ORVANE_WRITEPCAPNG_H
#define ORVANE_WRITEPCAPNG_H

#include <cstdint>
#include <cstdio>

// Section Header Block: byte-order magic 0x1A2B3C4D, version 1.0, `section_length` (-1
// when unknown), then the options shb_hardware (2), shb_os (3) and shb_userappl (4).
// 28 bytes without options.
bool pcapng_write_section_header_block(FILE *stream, const char *shb_hardware, const char *shb_os,
                                       const char *shb_userappl, int64_t section_length,
                                       uint64_t *byte_count, int *error_code);

// Interface Description Block: `link_type`, a reserved 0 and `snap_length`, then the
// options opt_comment (1), if_name (2), if_description (3), if_speed (8, bits per second,
// left out when 0), if_tsresol (9, left out when 0), if_filter (11: a filter-type byte 0
// and the text; left out when null, empty or longer than 65533 bytes), if_os (12) and
// if_hardware (15). 20 bytes without options.
bool pcapng_write_interface_description_block(FILE *stream, const char *comment,
                                              const char *if_name, const char *if_description,
                                              const char *if_filter, const char *if_os,
                                              const char *if_hardware, uint16_t link_type,
                                              uint32_t snap_length, uint64_t *byte_count,
                                              uint64_t if_speed, uint8_t if_tsresol,
                                              int *error_code);

// Enhanced Packet Block for the interface `interface_id`. The timestamp is
// seconds * units_per_second + fraction in unsigned 64-bit arithmetic (wrapping), in the
// interface's timestamp units; the writer consults no resolution. With seconds 0 and
// units_per_second 0 the timestamp is `fraction` itself. `packet_data` points to
// `captured_length` bytes, padded with zeros to a multiple of 4 on the stream (a
// captured length of 0 gives a block without packet data). Options: opt_comment (1) and
// epb_flags (2, left out when 0). 32 bytes plus the padded captured length without
// options; such a block, with a null comment, costs three writes.
bool pcapng_write_enhanced_packet_block(FILE *stream, const char *comment, uint64_t seconds,
                                        uint32_t fraction, uint32_t captured_length,
                                        uint32_t original_length, uint32_t interface_id,
                                        uint32_t units_per_second, const uint8_t *packet_data,
                                        uint32_t epb_flags, uint64_t *byte_count, int *error_code);

// The fixed part and the trailer of an Enhanced Packet Block have these sizes; a block
// without options is the fixed part, the packet padded to a multiple of 4, the trailer.
constexpr uint32_t PCAPNG_EPB_FIXED_SIZE = 28;
constexpr uint32_t PCAPNG_TRAILER_SIZE = 4;

// Lays out, in memory, the Enhanced Packet Block without options that
// pcapng_write_enhanced_packet_block writes for the same arguments (seconds 0 and
// units_per_second 0, so the timestamp is `timestamp` itself), around `captured_length`
// packet bytes that the caller has already put at block + PCAPNG_EPB_FIXED_SIZE. Writes the
// fixed part, the zero padding and the trailer; returns the block's length. `block` must
// have room for PCAPNG_EPB_FIXED_SIZE + captured_length + 3 + PCAPNG_TRAILER_SIZE bytes.
// For a caller that hands a whole block to the system in one write.
uint32_t pcapng_lay_out_packet_block(uint8_t *block, uint32_t interface_id, uint64_t timestamp,
                                     uint32_t captured_length, uint32_t original_length);

// Lays out, in memory, the same Enhanced Packet Block with one option, epb_dropcount (4):
// `dropcount` packets lost between this one and the one before it, then opt_endofopt.
// `block` must have room for PCAPNG_EPB_FIXED_SIZE + captured_length + 3 +
// PCAPNG_DROPCOUNT_SIZE + PCAPNG_TRAILER_SIZE bytes. Returns the block's length.
constexpr uint32_t PCAPNG_DROPCOUNT_SIZE = 16; // the option, 4 + 8 bytes, and opt_endofopt
uint32_t pcapng_lay_out_dropped_packet_block(uint8_t *block, uint32_t interface_id,
                                             uint64_t timestamp, uint32_t captured_length,
                                             uint32_t original_length, uint64_t dropcount);

// What an Interface Statistics Block laid out in memory says. Options go out in the order
// of their codes; a null or empty comment, a time of 0 and a count of UINT64_MAX are
// left out.
struct pcapng_statistics {
    uint32_t interface_id;
    uint64_t timestamp;    // when the counts were taken, in the interface's units
    const char *comment;   // opt_comment (1)
    uint64_t starttime;    // isb_starttime (2): start of the counted span, same units
    uint64_t endtime;      // isb_endtime (3): its end
    uint64_t ifrecv;       // isb_ifrecv (4): packets the interface received
    uint64_t ifdrop;       // isb_ifdrop (5): packets the interface dropped
    uint64_t filteraccept; // isb_filteraccept (6): packets the capture filter accepted
    uint64_t osdrop;       // isb_osdrop (7): packets the capturing program dropped
};

// Lays out the Interface Statistics Block of `stats` in `block`, which has room for
// `capacity` bytes. Returns the block's length, or 0 (nothing written) when it would not
// fit. For a caller that hands the block to the system in one write, so that the stream
// never holds half of it.
uint32_t pcapng_lay_out_statistics_block(uint8_t *block, uint32_t capacity,
                                         const pcapng_statistics *stats);

// Interface Statistics Block for the interface `interface_id`, stamped with the current
// wall-clock time in microseconds since the Unix epoch. Options: opt_comment (1),
// isb_starttime (2) and isb_endtime (3) as timestamps (upper half first; each left out
// when 0), isb_ifrecv (4) and isb_ifdrop (5) as 64-bit counts (each left out when all
// bits are set, so a count of 0 is written). 24 bytes without options.
bool pcapng_write_interface_statistics_block(FILE *stream, uint32_t interface_id,
                                             uint64_t *byte_count, const char *comment,
                                             uint64_t isb_starttime, uint64_t isb_endtime,
                                             uint64_t isb_ifrecv, uint64_t isb_ifdrop,
                                             int *error_code);

#endif
