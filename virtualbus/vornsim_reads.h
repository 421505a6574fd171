// Reads of a channel that is on the bus, from its receive queue or of traffic made on demand.
//
// The oldest frame in the receive queue, where the traffic (generated, a paced flood or replay,
// clock frames) and the faults arrive in real time, or the next frame of traffic that a read makes
// on demand (an unpaced flood, a replay `fast`, a script).
#ifndef VORNSIM_READS_H
#define VORNSIM_READS_H

#include "vornsim_flood.h"

#include <stdint.h>

// Puts channel c on the bus now: the receive time starts at 0 and the traffic from its
// beginning (the script goes on where it was). Returns 0 or vornsimERR_REPLAY_FILE.
int vornsim_start_traffic(int c);

// Stops the traffic of channel c (closes a replay file).
void vornsim_stop_traffic(int c);

// The next read of channel c, waiting at most timeout_ms for a frame. Returns 0 with
// *delivered true and *frame, *time (ticks of the channel's timer scale) set; -2 when
// nothing came within the wait; or another status. A scripted status of 0 returns 0 with
// *delivered false.
int vornsim_read_frame(int c, uint32_t timeout_ms, vornsim_frame *frame, uint64_t *time,
                       bool *delivered);

#endif
