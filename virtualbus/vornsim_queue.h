// The receive queue of a channel: at most its size of frames, waiting for a read.
//
// A frame that finds the queue full is lost, as an adapter's driver loses it; the first frame
// that gets in after a loss carries the software overrun flag, and every such moment of loss is
// counted. All channels' queues lie in one pool of fixed size, each in a region of its own that
// the scenario sizes.
#ifndef VORNSIM_QUEUE_H
#define VORNSIM_QUEUE_H

#include "vornsim_flood.h"

#include <stdint.h>

// 4096 frames: a few seconds of a busy 500 kbit/s bus (the default world sends about 1,100
// frames a second), a fifth of a second of a full 1 Mbit/s bus, as the receive buffers of
// adapter drivers and libraries hold a few thousand frames.
constexpr uint32_t vornsim_default_queue_size = 4096;
constexpr uint32_t vornsim_queue_pool_size = 64 * vornsim_default_queue_size; // all channels

struct vornsim_queued {
    vornsim_frame frame;
    uint64_t time; // receive time in ticks
};

struct vornsim_queue {
    uint32_t first;    // the region's first entry in the pool
    uint32_t size;     // frames the queue holds at most
    uint32_t head;     // oldest frame, counted from the region's start
    uint32_t count;    // frames waiting
    uint32_t flagged;  // waiting frames that carry the overrun flag
    bool losing;       // frames were lost since the last one that got in
    uint32_t overruns; // moments of loss since bus on
};

// An empty queue with no loss counted, in the region [first, first + size) of the pool.
void vornsim_queue_start(vornsim_queue *q, uint32_t first, uint32_t size);

// Drops every waiting frame (a flush); the overruns counted so far stay.
void vornsim_queue_clear(vornsim_queue *q);

bool vornsim_queue_full(const vornsim_queue *q);

// A frame arrives: it waits in the queue, with the overrun flag when frames were lost
// before it, or it is lost when the queue is full.
void vornsim_queue_arrive(vornsim_queue *q, const vornsim_frame &frame, uint64_t time);

// `count` frames arrive while the queue is full, and are lost.
void vornsim_queue_lose(vornsim_queue *q, uint64_t count);

// Takes the oldest frame into *frame and *time; false when none waits.
bool vornsim_queue_take(vornsim_queue *q, vornsim_frame *frame, uint64_t *time);

// Whether the queue lost frames that no frame read so far has told of.
bool vornsim_queue_overrun_pending(const vornsim_queue *q);

#endif
