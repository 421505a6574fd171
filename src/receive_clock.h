// The receive clock: the one offset per capture that puts received frames on pcapng's clock.
#ifndef ORVANE_RECEIVE_CLOCK_H
#define ORVANE_RECEIVE_CLOCK_H

#include "socketcan_payload.h"

#include <stdint.h>

// The library counts receive times in ticks from an origin of its own (the virtual bus
// from bus on; the maker's library promises none), while pcapng counts from 1970. One
// offset per capture puts every packet on pcapng's clock: the host's real time when a
// frame's read returned, in ticks too, minus its receive time. A fixed offset keeps the
// differences between frames exactly the library's; unsigned arithmetic keeps all 64 bits
// of a clock that ran long before.
//
// The channel went on the bus with empty queues only once Wireshark had opened the FIFO,
// so frames come as they arrive; but a process that wakes late (the first wake-up of a
// capture came 4 ms late in tshark runs) reads a frame late and takes too large an
// offset, never too small. So the capture takes the smallest offset among the frames of
// its first ANCHOR_WINDOW_MS (at most ANCHOR_FRAMES frames), holding them back until the
// offset is fixed. An offset smaller than the first frame's by more than the window is no
// late wake-up but a library clock that jumped ahead, and is not taken.
enum {
    ANCHOR_FRAMES = 32,
    ANCHOR_WINDOW_MS = 50,
};

struct receive_clock {
    bool fixed;                // the offset is final: frames go out as they are read
    uint64_t ticks_per_second; // 1000 or 1000000, as the timer scale set
    uint64_t window;           // ANCHOR_WINDOW_MS in ticks
    uint64_t offset;           // ticks to add to a receive time; the smallest so far
    uint64_t first_offset;     // the first frame's
    uint64_t first_read;       // real time in ticks when the first frame's read returned
    uint32_t frames_read;      // before the offset was fixed
    uint32_t held;             // frames held back, their times as the library gave them
    can_message held_frames[ANCHOR_FRAMES];
};

// Starts the clock of a capture whose receive times tick in 10^-tick_decimals s
// (TIMESTAMP_RESOLUTION_US for microseconds, else milliseconds), with no frame seen.
void start_receive_clock(receive_clock *clock, int32_t tick_decimals);

// The time of day on pcapng's clock: the clock's ticks since 1970, rounded down as the
// library's are.
uint64_t realtime_ticks(const receive_clock *clock);

// Takes a frame read before the offset is fixed into account, at the real time of the
// call, holding it back when it is to be `written`. Returns true when the offset can be
// fixed: ANCHOR_FRAMES frames read, or ANCHOR_WINDOW_MS passed since the first.
bool observe_frame(receive_clock *clock, const can_message *message, bool written);

#endif
