// The traffic generator: live traffic that looks like a vehicle network.
//
// A fixed set of periodic messages (README.md lists it) with counters, slowly moving signals and
// checksum bytes, a few extended identifiers, an occasional remote request and error frame, and on
// a channel opened for CAN FD a set of CAN FD frames of every valid length, with and without
// bit-rate switch, one of them from a node that is error passive (its error state indicator set).
// Cycle times are stretched or shrunk together so that the bus load stays near 30 % of the bit
// rate that was set.
#ifndef VORNSIM_TRAFFIC_H
#define VORNSIM_TRAFFIC_H

#include "vornsim_flood.h"

#include <stdint.h>

constexpr int vornsim_max_periodic = 40;

// Per channel; all times are nanoseconds since bus on.
struct vornsim_generator {
    uint64_t cycle_ns[vornsim_max_periodic];
    uint64_t next_due_ns[vornsim_max_periodic]; // UINT64_MAX: not sent on this channel
    uint64_t sent[vornsim_max_periodic];        // frames of each message so far
};

// Bus load of the message set at the given bit rates with the unscaled cycle times, as a
// fraction (0.25 = 25 %). data_bps only matters for CAN FD frames with bit-rate switch.
double vornsim_generator_base_load(bool fd_mode, int64_t bps, int64_t data_bps);

// Factor applied to every cycle time: 1 when the base load lies in 20..40 %, otherwise the
// factor that brings it to 30 %.
double vornsim_generator_cycle_factor(bool fd_mode, int64_t bps, int64_t data_bps);

// Starts the message set for a channel that has just gone on the bus. The CAN FD messages
// take part only in fd_mode.
void vornsim_generator_start(vornsim_generator *g, bool fd_mode, int64_t bps, int64_t data_bps);

// Due time of the next frame (the earliest; the lower identifier wins a tie).
uint64_t vornsim_generator_next_due(const vornsim_generator *g);

// Takes the next frame: fills *f, sets *due_ns to its due time, and moves its message on by
// one cycle.
void vornsim_generator_take(vornsim_generator *g, vornsim_frame *f, uint64_t *due_ns);

// Passes over every frame due at or before until_ns, as if taken; returns how many.
uint64_t vornsim_generator_skip(vornsim_generator *g, uint64_t until_ns);

#endif
