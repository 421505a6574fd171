// Bus statistics: each frame's length in bits, and each second's load, frames and error frames.
//
// A frame's bits are laid out as ISO 11898-1 has them, from the start of frame to the end
// of the interframe space, with the stuff bits the frame's own bits produce:
// - classic frames: dynamic stuff bits from the start of frame to the end of the CRC
//   sequence, whose CRC-15 is computed over the frame's bits; then CRC delimiter, ACK slot,
//   ACK delimiter, 7 bits end of frame and 3 bits interframe space;
// - CAN FD frames: dynamic stuff bits from the start of frame to the end of the data field
//   (none after its last bit, where the first fixed stuff bit stands), then the stuff count
//   (4 bits) and the CRC-17 (up to 16 data bytes) or CRC-21, with their fixed stuff bits
//   (6 or 7), then the same 13 bits as a classic frame. With bit-rate switch, the bits
//   after the BRS bit up to the end of the CRC run at the data phase's bit rate;
// - error frames: 6 bits error flag, 8 bits error delimiter, 3 bits interframe space (what
//   the broken frame had sent before is unknown and not counted).
// The values of CRC-17 and CRC-21 do not change a frame's length (their bits are stuffed
// with fixed stuff bits whatever they are), so only CRC-15 is computed.
#ifndef ORVANE_BUS_STATISTICS_H
#define ORVANE_BUS_STATISTICS_H

#include <stddef.h>
#include <stdint.h>

struct can_message;
struct cmdline;

// A frame's bits at each bit rate.
struct frame_bits {
    uint32_t nominal; // at the nominal (arbitration) bit rate
    uint32_t data;    // at the data phase's bit rate: CAN FD with bit-rate switch only
};

// The length on the bus of the frame the library reported: identifier (11 bits, or 29
// with the extended flag), remote request, error frame, CAN FD, bit-rate switch and error
// state indicator from its flags; a classic length code above 8 carries 8 bytes (above 15 counts as
// 15), a CAN FD length that is not one of the 16 valid ones is the next valid one (at most 64), the
// bytes beyond the reported length being those in `data` (zeros from the library).
frame_bits count_frame_bits(const can_message *message);

// The CRC-15 of classic CAN over `bit_count` bits of `bits`, most significant bit of each
// byte first.
uint16_t can_crc15(const uint8_t *bits, uint32_t bit_count);

// The bit rates in force, in bit/s; 0 when unknown (time-quanta timing, whose clock
// belongs to the device; a preset the library cannot translate).
struct bus_bit_rates {
    uint64_t nominal;
    uint64_t data; // CAN FD only; equal to nominal for a classic channel
};

// The bit rates the capture's options set: presets through the library's translation,
// explicit classic timing by its bit rate. Logs nothing.
void read_bus_bit_rates(const cmdline *cmd, bus_bit_rates *rates);

// What one second of bus time held.
struct bus_second {
    uint64_t nominal_bits;
    uint64_t data_bits;
    uint32_t frames; // error frames included
    uint32_t error_frames;
};

// The running figures of a capture. Seconds are counted on the library's receive clock,
// so a late reader does not move a frame into another second; the host's clock only says
// when a second is over for sure, so that a quiet bus shows as quiet.
struct bus_statistics {
    bus_bit_rates rates;
    uint64_t tick_ns;        // one receive-time tick in nanoseconds
    bool started;            // a frame has been seen
    uint64_t second_start;   // receive time (ns) where the current second began
    uint64_t latest;         // receive time (ns) of the latest frame
    bool latest_placed;      // host_offset has been taken since the latest frame
    uint64_t host_offset;    // host ns - receive ns, taken after the latest frame was read
    bus_second current;      // the second being counted
    bus_second last;         // the last complete second
    uint64_t error_frames;   // in the seconds closed since the start or the last reset
    uint64_t seconds_closed; // how many times `last` was replaced
};

// `tick_ns`: the length of one receive-time tick in nanoseconds.
void start_bus_statistics(bus_statistics *stats, const bus_bit_rates *rates, uint64_t tick_ns);

// Counts one frame (its receive time in ticks, as the library reported it).
void count_bus_frame(bus_statistics *stats, const can_message *message);

// Closes every second of bus time that is over at host time `host_ns` (monotonic), to be
// called only when no frame is waiting to be read. The host's clock is placed against the
// receive clock by the latest frame, as if it had been received just now: late, never
// early, so a second never closes before its frames are in.
void close_bus_seconds(bus_statistics *stats, uint64_t host_ns);

// Counts since the start begin again.
void reset_bus_statistics(bus_statistics *stats);

// The bus load of `second` in per mille of the bus's time, or -1 when a bit rate it
// needs is unknown.
int64_t bus_load_per_mille(const bus_second *second, const bus_bit_rates *rates);

enum { BUS_FIGURES_SIZE = 128 };

// The figures of the last complete second, e.g.
// "Load 22.2 % | 1000 frames/s | error frames 0/s, 0 in all".
void format_bus_figures(const bus_statistics *stats, char text[BUS_FIGURES_SIZE]);

#endif
