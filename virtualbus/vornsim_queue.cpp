// The receive queue of a channel: a ring in the shared pool, with its overrun flags and count.
#include "vornsim_queue.h"

#include "vorn.h"

namespace {

vornsim_queued pool[vornsim_queue_pool_size];

vornsim_queued &entry(const vornsim_queue &q, uint32_t index) {
    return pool[q.first + (q.head + index) % q.size];
}

void lose(vornsim_queue *q) {
    if (!q->losing)
        q->overruns++;
    q->losing = true;
}

} // namespace

void vornsim_queue_start(vornsim_queue *q, uint32_t first, uint32_t size) {
    *q = {};
    q->first = first;
    q->size = size;
}

void vornsim_queue_clear(vornsim_queue *q) {
    q->head = 0;
    q->count = 0;
    q->flagged = 0;
    q->losing = false;
}

bool vornsim_queue_full(const vornsim_queue *q) {
    return q->count == q->size;
}

void vornsim_queue_arrive(vornsim_queue *q, const vornsim_frame &frame, uint64_t time) {
    if (vornsim_queue_full(q))
        return lose(q);
    vornsim_queued &e = entry(*q, q->count++);
    e.frame = frame;
    e.time = time;
    if (q->losing) {
        e.frame.flags |= vornMSGERR_SW_OVERRUN;
        q->flagged++;
        q->losing = false;
    }
}

void vornsim_queue_lose(vornsim_queue *q, uint64_t count) {
    if (count > 0)
        lose(q);
}

bool vornsim_queue_take(vornsim_queue *q, vornsim_frame *frame, uint64_t *time) {
    if (q->count == 0)
        return false;
    const vornsim_queued &e = entry(*q, 0);
    *frame = e.frame;
    *time = e.time;
    q->flagged -= (e.frame.flags & vornMSGERR_SW_OVERRUN) != 0;
    q->count--;
    // An empty queue starts again at the region's start, so that a reader that keeps up
    // touches only its first entries (and the pages of memory under them).
    q->head = q->count == 0 ? 0 : (q->head + 1) % q->size;
    return true;
}

bool vornsim_queue_overrun_pending(const vornsim_queue *q) {
    return q->losing || q->flagged > 0;
}
