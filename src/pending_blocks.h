// The pending blocks: whole pcapng blocks held back, in order, while the stream's reader is slow.
//
// A ring of bytes in storage that the caller owns (the capture's is static, so that a
// healthy capture never touches it). A block is never split at the ring's end: one that
// does not fit there goes to the start, and the bytes left over at the end stay unused
// until the blocks before them are out. So every block, and every run of blocks up to the
// end or the wrap, lies in one piece and goes out in one write.
#ifndef ORVANE_PENDING_BLOCKS_H
#define ORVANE_PENDING_BLOCKS_H

#include <stdint.h>

struct pending_blocks {
    uint8_t *storage;
    uint32_t capacity; // bytes of storage, a multiple of 4
    uint32_t head;     // the first pending byte
    uint32_t tail;     // where the next block goes
    uint32_t wrap;     // when wrapped: where the blocks at the top end
    bool wrapped;      // blocks lie in [head, wrap) and then [0, tail)
    uint32_t blocks;   // how many blocks are pending
};

// An empty ring over `capacity` bytes of `storage` (a multiple of 4).
void start_pending_blocks(pending_blocks *ring, uint8_t *storage, uint32_t capacity);

// Copies the whole block of `size` bytes (a multiple of 4; its Block Total Length at byte 4)
// behind the pending ones. Returns false, holding nothing, when it does not fit.
bool hold_block(pending_blocks *ring, const uint8_t *block, uint32_t size);

// True when the ring could take `count` blocks of sizes[0], sizes[1], ... bytes, one after
// another.
bool blocks_fit(const pending_blocks *ring, const uint32_t *sizes, uint32_t count);

// The oldest pending blocks that lie in one piece and together hold at most `most` bytes
// (at least the oldest block, whatever its size): where they start, their length in
// *size and their number in *count. Null, with both 0, when nothing is pending.
const uint8_t *oldest_blocks(const pending_blocks *ring, uint32_t most, uint32_t *size,
                             uint32_t *count);

// Forgets the `count` oldest blocks, `size` bytes in all, as oldest_blocks gave them.
void release_blocks(pending_blocks *ring, uint32_t size, uint32_t count);

#endif
