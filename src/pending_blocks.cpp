// The pending blocks: a ring of whole pcapng blocks that never splits one at its end.
#include "pending_blocks.h"

#include <string.h>

void start_pending_blocks(pending_blocks *ring, uint8_t *storage, uint32_t capacity) {
    *ring = {};
    ring->storage = storage;
    ring->capacity = capacity;
}

// Where a block of `size` bytes would go, or -1 when it fits nowhere: unwrapped, above
// the tail, else at the bottom below the head; wrapped, between the tail and the head.
static int64_t place_for(const pending_blocks *ring, uint32_t size) {
    const int64_t tail = ring->tail;
    if (ring->wrapped)
        return ring->head - ring->tail >= size ? tail : -1;
    if (ring->capacity - ring->tail >= size)
        return tail;
    return ring->head >= size ? 0 : -1;
}

// Moves the tail behind a block put at `place`; one put at the bottom while blocks lie
// above it wraps the ring.
static void move_tail(pending_blocks *ring, uint32_t place, uint32_t size) {
    if (place == 0 && !ring->wrapped && ring->tail != 0) {
        ring->wrap = ring->tail;
        ring->wrapped = true;
    }
    ring->tail = place + size;
}

bool blocks_fit(const pending_blocks *ring, const uint32_t *sizes, uint32_t count) {
    pending_blocks trial = *ring;
    for (uint32_t i = 0; i < count; i++) {
        const int64_t place = place_for(&trial, sizes[i]);
        if (place < 0)
            return false;
        move_tail(&trial, static_cast<uint32_t>(place), sizes[i]);
    }
    return true;
}

bool hold_block(pending_blocks *ring, const uint8_t *block, uint32_t size) {
    const int64_t place = place_for(ring, size);
    if (place < 0)
        return false;
    memcpy(ring->storage + place, block, size);
    move_tail(ring, static_cast<uint32_t>(place), size);
    ring->blocks++;
    return true;
}

// A block's Block Total Length, its second word (host order, as the writer put it).
static uint32_t block_length_at(const uint8_t *block) {
    uint32_t length;
    memcpy(&length, block + 4, sizeof length);
    return length;
}

const uint8_t *oldest_blocks(const pending_blocks *ring, uint32_t most, uint32_t *size,
                             uint32_t *count) {
    *size = 0;
    *count = 0;
    if (ring->blocks == 0)
        return nullptr;
    const uint32_t end = ring->wrapped ? ring->wrap : ring->tail;
    const uint8_t *start = ring->storage + ring->head;
    while (*count < ring->blocks && ring->head + *size < end) {
        const uint32_t length = block_length_at(start + *size);
        if (*count > 0 && *size + length > most)
            break;
        *size += length;
        ++*count;
    }
    return start;
}

void release_blocks(pending_blocks *ring, uint32_t size, uint32_t count) {
    ring->head += size;
    ring->blocks -= count;
    if (ring->wrapped && ring->head == ring->wrap) {
        ring->head = 0;
        ring->wrapped = false;
    }
    if (ring->blocks == 0)
        ring->head = ring->tail = 0; // an empty ring starts again at the bottom
}
