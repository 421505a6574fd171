// The test-side pcapng reader: it must decode a well-formed stream and name the rule that
// a broken one breaks, or the writer's tests that lean on it prove nothing.
#include "support/pcapng_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/host_bytes.h"

namespace {

// Feeds hand-built byte streams to read_pcapng_blocks and checks the decoded blocks and the error
// text. A section header, an interface and a packet block are joined into one valid stream, which
// is decoded field by field. The broken cases then overwrite a few of its bytes at a known offset,
// cut or lengthen it, or build a lone faulty block. Those offsets are literal sums of block start
// and field position, so a change to a block's size means working them out again.
const std::string packet = text_of(13);

// SHB at offset 0 (28 bytes), IDB at 28 (32 bytes), EPB at 60 (48 bytes): 108 bytes.
const std::string shb =
    u32(0x0A0D0D0A) + u32(28) + u32(0x1A2B3C4D) + u16(1) + u16(0) + u64(UINT64_MAX) + u32(28);
// Counted from the block's start, the option's code is at 16, its length at 18, its one value byte
// at 20 and its padding at 21 to 23; four zero bytes then end the list.
const std::string idb = u32(1) + u32(32) + u16(227) + u16(0) + u32(256) + u16(9) + u16(1) + u8(9) +
                        zeros(3) + zeros(4) + u32(32);
// The captured length is at byte 20 and the data starts at 28. Its 13 bytes end at 41, and three
// bytes of padding bring them to 16, a multiple of 4.
const std::string epb =
    u32(6) + u32(48) + u32(2) + u32(1) + u32(7) + u32(13) + u32(20) + packet + zeros(3) + u32(48);
const std::string stream = shb + idb + epb;

// Overwrites as many bytes as the replacement has, so the length and later offsets stay put; bytes
// is a copy, which leaves the shared stream intact.
std::string with_bytes(std::string bytes, size_t offset, const std::string &replacement) {
    bytes.replace(offset, replacement.size(), replacement);
    return bytes;
}

TEST(PcapngReader, DecodesAWellFormedStream) {
    const std::string unknown = u32(0x0BAD) + u32(16) + "abcd" + u32(16);
    // Starts non-empty to show that a successful read clears an old message.
    std::string error = "stale";
    const std::vector<pcapng_block> blocks = read_pcapng_blocks(stream + unknown, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 4u);

    EXPECT_EQ(blocks[0].type, PCAPNG_SHB);
    EXPECT_EQ(blocks[0].byte_order_magic, 0x1A2B3C4Du);
    EXPECT_EQ(blocks[0].major_version, 1);
    EXPECT_EQ(blocks[0].minor_version, 0);
    // The 64 one-bits written for the section length read as -1 when signed.
    EXPECT_EQ(blocks[0].section_length, -1);
    EXPECT_TRUE(blocks[0].options.empty());
    EXPECT_FALSE(blocks[0].has_end_of_options);

    EXPECT_EQ(blocks[1].offset, 28u);
    EXPECT_EQ(blocks[1].link_type, 227);
    EXPECT_EQ(blocks[1].snap_length, 256u);
    ASSERT_EQ(blocks[1].options.size(), 1u);
    EXPECT_EQ(blocks[1].options[0].code, 9);
    EXPECT_EQ(blocks[1].options[0].value, u8(9));
    EXPECT_TRUE(blocks[1].has_end_of_options);

    EXPECT_EQ(blocks[2].interface_id, 2u);
    // The block stores the high word 1 before the low word 7, which together give 2^32 + 7.
    EXPECT_EQ(blocks[2].timestamp(), (uint64_t{1} << 32) + 7);
    EXPECT_EQ(blocks[2].captured_length, 13u);
    EXPECT_EQ(blocks[2].original_length, 20u);
    EXPECT_EQ(blocks[2].packet_data, packet);
    EXPECT_TRUE(blocks[2].options.empty());

    EXPECT_EQ(blocks[3].type, 0x0BADu);
    EXPECT_EQ(blocks[3].body, "abcd");
}

struct broken_case {
    const char *name;
    std::string bytes;
    size_t good_blocks; // blocks before the broken one
    const char *error;  // the message, or the part of it that names the rule
};

TEST(PcapngReader, NamesTheRuleABrokenStreamBreaks) {
    // Offsets are block start plus field: 28 + 28 is the interface block's trailer, 60 + 42 the
    // second padding byte after the packet. Cutting 108 bytes to 105 leaves 45 for a block of 48.
    // A captured length of 20 fails because 28 + 20 + 4 for the trailer is 52, more than 48.
    const broken_case cases[] = {
        {"trailing length differs", with_bytes(stream, 28 + 28, u32(36)), 1,
         "block at offset 28: total length 32 in header and 36 in trailer differ"},
        {"block cut short", stream.substr(0, 105), 2,
         "block at offset 60: total length 48 runs past the end of the data (45 bytes left): "
         "truncated"},
        {"stray bytes after the last block", stream + zeros(6), 3,
         "block at offset 108: truncated: 6 bytes left, a block needs at least 12"},
        {"length not a multiple of 4", with_bytes(stream, 60 + 4, u32(46)), 2,
         "total length 46 is below 12 or not a multiple of 4"},
        {"length below 12", with_bytes(stream, 4, u32(8)), 0,
         "total length 8 is below 12 or not a multiple of 4"},
        {"byte-order magic of the other order", with_bytes(stream, 8, u32(0x4D3C2B1A)), 0,
         "is not 0x1A2B3C4D in host order"},
        {"option padding not zero", with_bytes(stream, 28 + 21, u8(1)), 1,
         "padding of option 9 is not zero"},
        {"option runs past the block", with_bytes(stream, 28 + 18, u16(100)), 1,
         "option 9 of length 100 runs past the end of the block"},
        {"option list without opt_endofopt",
         u32(1) + u32(28) + u16(227) + u16(0) + u32(0) + u16(9) + u16(1) + u8(9) + zeros(3) +
             u32(28),
         0, "option list does not end with opt_endofopt"},
        {"option after opt_endofopt",
         u32(1) + u32(28) + u16(227) + u16(0) + u32(0) + zeros(4) + u16(9) + u16(0) + u32(28), 0,
         "opt_endofopt has length 0 or is not the last option"},
        {"captured length past the block", with_bytes(stream, 60 + 20, u32(20)), 2,
         "captured length 20 runs past the block's total length 48"},
        {"packet padding not zero", with_bytes(stream, 60 + 42, u8(0xff)), 2,
         "packet data padding is not zero"},
        {"no room for the fixed part", u32(6) + u32(16) + zeros(4) + u32(16), 0,
         "total length 16 leaves no room for the fixed part of 20 bytes"},
    };
    for (const broken_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::vector<pcapng_block> blocks = read_pcapng_blocks(c.bytes, &error);
        // Blocks before the fault must still be returned, so the count also shows where reading
        // stopped.
        EXPECT_EQ(blocks.size(), c.good_blocks);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
