// Traffic that arrives on its own as real time goes by, with its times of arrival.
//
// Generated traffic, a paced flood, a replay paced by its timestamps, clock frames. Each source
// says when its next frame arrives, gives it, or passes over the frames that arrive while nothing
// can take them (a full receive queue, a node that is bus off). Times are nanoseconds since bus
// on.
#ifndef VORNSIM_ARRIVALS_H
#define VORNSIM_ARRIVALS_H

#include "vornsim_flood.h"

#include <stdint.h>

constexpr uint64_t vornsim_never = UINT64_MAX;

// Whether channel c's traffic arrives on its own (otherwise a read makes its next frame on
// demand: an unpaced flood, a replay `fast`, a script).
bool vornsim_arrivals_timed(int c);

// When the next frame of channel c arrives; vornsim_never when none will (a flood or a
// replay used up, a replay whose file turned bad).
uint64_t vornsim_arrival_next_ns(int c);

// The frame that vornsim_arrival_next_ns announced, and its receive time in ticks.
void vornsim_arrival_take(int c, vornsim_frame *frame, uint64_t *time);

// Passes over every frame that arrives at or before until_ns; returns how many.
uint64_t vornsim_arrival_skip(int c, uint64_t until_ns);

// Receive ticks of channel c at ns_since_bus_on.
uint64_t vornsim_ticks(int c, uint64_t ns_since_bus_on);

#endif
