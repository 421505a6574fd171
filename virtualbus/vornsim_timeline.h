// A channel's bus as time goes by: arrivals and faults in time order, into controller and queue.
//
// The frames that arrive on their own and the scripted faults are taken in time order up to the
// present at each call. Every event goes to the controller (its fault confinement and reports)
// and every frame that the node receives to the receive queue. The library has no thread of its
// own: it catches up whenever it is called, as a driver's interrupt would have done meanwhile.
#ifndef VORNSIM_TIMELINE_H
#define VORNSIM_TIMELINE_H

#include "vornsim_flood.h"

#include <stdint.h>

// Channel c goes on the bus: empty queue, error active, the faults from their start.
void vornsim_timeline_start(int c);

// Whether channel c has anything that happens on its own in time.
bool vornsim_timeline_timed(int c);

// Takes every event of channel c up to now_ns (since bus on).
void vornsim_timeline_advance(int c, uint64_t now_ns);

// When channel c's next event comes (since bus on), or vornsim_never.
uint64_t vornsim_timeline_next_ns(int c);

// A frame that a read made on demand reached the node (counted as received).
void vornsim_timeline_received(int c, const vornsim_frame &frame);

// Drops what has arrived in the receive queue up to now.
void vornsim_timeline_flush(int c);

// vornRequestChipStatus, vornReadStatus and vornReadErrorCounters on an open channel.
void vornsim_timeline_request(int c);
uint64_t vornsim_timeline_status(int c);
void vornsim_timeline_counters(int c, uint32_t *tx_errors, uint32_t *rx_errors, uint32_t *overruns);

#endif
