// The pending blocks: whole blocks kept in order, never split at the ring's end, room told
// truly, and runs of blocks handed out in one piece within the size asked for.
#include "pending_blocks.h"

#include "support/host_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// A block of `size` bytes as the writer lays one out: its Block Total Length at byte 4,
// the rest marked with `tag` so that a block read back names itself.
std::string block_of(uint32_t size, uint8_t tag) {
    std::string block(size, static_cast<char>(tag));
    memcpy(&block[4], &size, 4);
    return block;
}

struct ring_fixture {
    std::vector<uint8_t> storage;
    pending_blocks ring;
    explicit ring_fixture(uint32_t capacity) : storage(capacity + 8, 0xee) {
        start_pending_blocks(&ring, storage.data(), capacity);
    }
    bool hold(const std::string &block) {
        return hold_block(&ring, reinterpret_cast<const uint8_t *>(block.data()),
                          static_cast<uint32_t>(block.size()));
    }
    // The oldest run within `most` bytes, released; its bytes.
    std::string take(uint32_t most) {
        uint32_t size = 0, count = 0;
        const uint8_t *run = oldest_blocks(&ring, most, &size, &count);
        std::string bytes =
            run == nullptr ? "" : std::string(reinterpret_cast<const char *>(run), size);
        release_blocks(&ring, size, count);
        return bytes;
    }
};

// Step by step through a ring of 96 bytes: each step holds a block (its size and tag) or
// takes the oldest run within `most` bytes, and says what must come of it.
struct ring_step {
    enum { HOLD, TAKE } what;
    uint32_t size_or_most;
    uint8_t tag;       // HOLD: the block's tag
    bool held;         // HOLD: taken in
    std::string taken; // TAKE: the tags of the blocks handed out, one letter each
    uint32_t pending;  // blocks pending after the step
};

struct ring_case {
    const char *what;
    std::vector<ring_step> steps;
};

const ring_case ring_cases[] = {
    {"full: a block beyond the room is refused whole",
     {{ring_step::HOLD, 32, 'a', true, "", 1},
      {ring_step::HOLD, 32, 'b', true, "", 2},
      {ring_step::HOLD, 32, 'c', true, "", 3},
      {ring_step::HOLD, 16, 'd', false, "", 3},
      {ring_step::TAKE, 4096, 0, false, "abc", 0}}},
    {"a run stops short of the size asked for, but hands out one block at least",
     {{ring_step::HOLD, 32, 'a', true, "", 1},
      {ring_step::HOLD, 32, 'b', true, "", 2},
      {ring_step::TAKE, 63, 0, false, "a", 1},
      {ring_step::TAKE, 8, 0, false, "b", 0},
      {ring_step::TAKE, 8, 0, false, "", 0}}},
    {"a block that does not fit at the end goes to the start; the run stops at the wrap",
     {{ring_step::HOLD, 40, 'a', true, "", 1},
      {ring_step::HOLD, 40, 'b', true, "", 2},
      {ring_step::TAKE, 40, 0, false, "a", 1},
      {ring_step::HOLD, 40, 'c', true, "", 2},
      {ring_step::HOLD, 4, 'd', false, "", 2},
      {ring_step::TAKE, 4096, 0, false, "b", 1},
      {ring_step::HOLD, 48, 'e', true, "", 2},
      {ring_step::TAKE, 4096, 0, false, "ce", 0}}},
    {"an emptied ring starts again at the bottom, with all its room",
     {{ring_step::HOLD, 64, 'a', true, "", 1},
      {ring_step::TAKE, 4096, 0, false, "a", 0},
      {ring_step::HOLD, 96, 'b', true, "", 1},
      {ring_step::TAKE, 4096, 0, false, "b", 0}}},
};

class PendingBlocksSteps : public ::testing::TestWithParam<ring_case> {};

TEST_P(PendingBlocksSteps, KeepWholeBlocksInOrder) {
    ring_fixture f(96);
    int n = 0;
    for (const ring_step &step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (step.what == ring_step::HOLD) {
            const uint32_t size = step.size_or_most;
            EXPECT_EQ(blocks_fit(&f.ring, &size, 1), step.held);
            EXPECT_EQ(f.hold(block_of(size, step.tag)), step.held);
        } else {
            const std::string bytes = f.take(step.size_or_most);
            std::string tags;
            for (size_t at = 0; at + 8 <= bytes.size();) {
                uint32_t length;
                memcpy(&length, &bytes[at + 4], 4);
                tags += bytes[at];
                EXPECT_EQ(bytes.substr(at, length), block_of(length, uint8_t(bytes[at])));
                at += length;
            }
            EXPECT_EQ(tags, step.taken);
        }
        EXPECT_EQ(f.ring.blocks, step.pending);
    }
    EXPECT_EQ(f.storage[96], 0xee) << "nothing is written past the storage";
}

INSTANTIATE_TEST_SUITE_P(Rings, PendingBlocksSteps, ::testing::ValuesIn(ring_cases),
                         [](const ::testing::TestParamInfo<ring_case> &info) {
                             return "Case" + std::to_string(info.index);
                         });

// Against a plain queue: random holds and takes on a small ring, with blocks of every size
// the capture writes. Whatever comes out is what went in, in order and whole; the ring
// never refuses a block while it is empty; blocks_fit always foretells hold_block.
TEST(PendingBlocks, ActLikeAQueueOfWholeBlocks) {
    ring_fixture f(1000);
    std::deque<std::string> model;
    std::mt19937 random(7);
    const uint32_t sizes[] = {48, 104, 120, 132, 48};
    uint8_t tag = 0;
    for (int i = 0; i < 20000; i++) {
        if (random() % 3 != 0) {
            const uint32_t size = sizes[random() % 5];
            const std::string block = block_of(size, ++tag);
            const bool fits = blocks_fit(&f.ring, &size, 1);
            ASSERT_EQ(f.hold(block), fits);
            if (model.empty()) {
                ASSERT_TRUE(fits) << "an empty ring takes any block that is not larger";
            }
            if (fits)
                model.push_back(block);
        } else {
            const std::string bytes = f.take(static_cast<uint32_t>(random() % 400));
            for (size_t at = 0; at < bytes.size();) {
                ASSERT_FALSE(model.empty());
                ASSERT_EQ(bytes.substr(at, model.front().size()), model.front());
                at += model.front().size();
                model.pop_front();
            }
        }
        ASSERT_EQ(f.ring.blocks, model.size());
    }
}

// Two blocks that each fit alone may not fit together: the room for an error frame and the
// frame after it is asked for as one.
TEST(PendingBlocks, FitTellsTheRoomForBlocksTogether) {
    ring_fixture f(200);
    ASSERT_TRUE(f.hold(block_of(48, 'a')));
    const uint32_t pair[] = {48, 104};
    EXPECT_TRUE(blocks_fit(&f.ring, pair, 2));
    ASSERT_TRUE(f.hold(block_of(48, 'b')));
    EXPECT_TRUE(blocks_fit(&f.ring, pair, 1));
    EXPECT_FALSE(blocks_fit(&f.ring, pair, 2));
    EXPECT_EQ(f.ring.blocks, 2u) << "asking holds nothing";
}

} // namespace
