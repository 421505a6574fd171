// The pcapng block writer, checked byte for byte against the documented layouts, for
// Block Total Length against the bytes actually written, and for what it reports when
// the stream refuses a piece.
#include "writepcapng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/time.h>
#include <vector>
#include <wchar.h>

#include "support/host_bytes.h"
#include "support/pcapng_reader.h"

namespace {

// Tests fill a struct of named fields, bind it with shb, idb, epb or isb into a block_writer, and
// run that through write_block against a recorder stream. The written_block that comes back holds
// the bytes, the size of every piece, the running byte count and the error code, which the tests
// compare with hand-assembled strings or with what read_pcapng_blocks parses. Failure tests shrink
// the recorder's budget or use streams that refuse output from the start. The last tests call the
// functions that lay a block out in a caller's buffer and compare that memory with bytes assembled
// in the same way.
const std::string shb_head = u32(0x0A0D0D0A);
const std::string magic_and_version = u32(0x1A2B3C4D) + u16(1) + u16(0);
// Option code 0 with length 0 closes an option list. A block without options carries no such
// terminator, so this string appears in an expected layout only after at least one option.
const std::string end_of_options = zeros(4);

// --- A stream that records each write it receives as one piece ---

// Unbuffered, so every fwrite of the writer arrives here as one call. It accepts `budget`
// bytes in all; a write beyond that is cut short with errno EPIPE, which glibc turns into
// the stream's error indicator.
struct recorder {
    std::string bytes;
    // Sizes as requested, not as accepted: a piece that is cut short or refused outright is still
    // listed with its full size. The failure test relies on this to see that exactly one piece
    // follows those that fit.
    std::vector<size_t> pieces;
    // Bytes the stream will still accept. It shrinks with each write, so once it reaches 0 any
    // further non-empty write is refused in full.
    size_t budget;
    FILE *file;

    // The stream keeps a raw pointer to this object as its cookie, so the object must stay at one
    // address while the stream is open; that is why copying is deleted below. Buffering has to be
    // switched off before the first write, or stdio would merge pieces and the recorded sizes
    // would no longer be those of the writer's fwrite calls.
    explicit recorder(size_t budget_bytes = SIZE_MAX) : budget(budget_bytes) {
        cookie_io_functions_t io = {};
        io.write = &recorder::write;
        file = fopencookie(this, "w", io);
        setvbuf(file, nullptr, _IONBF, 0);
    }
    ~recorder() {
        // The members outlive the destructor body, so a write callback made during fclose would
        // still find valid strings and vectors.
        fclose(file);
    }
    recorder(const recorder &) = delete;
    recorder &operator=(const recorder &) = delete;

    static ssize_t write(void *cookie, const char *data, size_t size) {
        recorder *self = static_cast<recorder *>(cookie);
        self->pieces.push_back(size);
        // With budget 30 and pieces of 28 and 13 bytes, the first is taken whole and leaves 2, the
        // second has 2 bytes taken and leaves 0. The bytes then hold 30 characters while pieces
        // holds 28 and 13.
        const size_t taken = std::min(size, self->budget);
        self->bytes.append(data, taken);
        self->budget -= taken;
        if (taken < size) {
            errno = EPIPE;
        }
        return static_cast<ssize_t>(taken);
    }
};

// --- The four writers behind one call shape, with readable defaults ---

using block_writer = std::function<bool(FILE *, uint64_t *, int *)>;

// Text fields are borrowed pointers: the writers made from these structs copy the pointer and not
// the characters, so the text must live until the block has been written. String literals,
// namespace-scope strings and a text_set in the same scope all meet that.
struct shb_fields {
    const char *hardware = nullptr;
    const char *os = nullptr;
    const char *userappl = nullptr;
    int64_t section_length = -1;
};

// The section on total lengths initialises this struct by position, so the order of the fields
// matters as well as their names. With these defaults no option is written, because null texts,
// speed 0 and tsresol 0 each leave theirs out.
struct idb_fields {
    const char *comment = nullptr;
    const char *name = nullptr;
    const char *description = nullptr;
    const char *filter = nullptr;
    const char *os = nullptr;
    const char *hardware = nullptr;
    // The same value is written out in idb_head, so the two must change together.
    uint16_t link_type = 227;
    uint32_t snap_length = 0;
    uint64_t speed = 0;
    uint8_t tsresol = 0;
};

struct epb_fields {
    const char *comment = nullptr;
    uint64_t seconds = 0;
    uint32_t fraction = 0;
    // Held by value, unlike the comment, so a temporary string may be passed in. Its size also
    // becomes the captured length, which therefore cannot disagree with the bytes supplied.
    std::string data;
    // Independent of the size of data and 0 unless set. Tests that do not look at this field leave
    // it at 0 even when packet bytes are present.
    uint32_t original_length = 0;
    uint32_t interface_id = 0;
    uint32_t units_per_second = 0;
    uint32_t flags = 0;
};

struct isb_fields {
    uint32_t interface_id = 0;
    const char *comment = nullptr;
    uint64_t starttime = 0;
    uint64_t endtime = 0;
    // For the two counters UINT64_MAX means absent, since 0 is a genuine count and has to be
    // written. The two times above use 0 for absent instead.
    uint64_t ifrecv = UINT64_MAX;
    uint64_t ifdrop = UINT64_MAX;
};

// The struct is taken by value and copied into the lambda, so the returned writer can be stored in
// a table and called more than once. The failure test depends on that: it runs one writer once for
// the whole block and then once per budget.
block_writer shb(shb_fields f) {
    return [f](FILE *stream, uint64_t *byte_count, int *error_code) {
        return pcapng_write_section_header_block(stream, f.hardware, f.os, f.userappl,
                                                 f.section_length, byte_count, error_code);
    };
}

block_writer idb(idb_fields f) {
    return [f](FILE *stream, uint64_t *byte_count, int *error_code) {
        return pcapng_write_interface_description_block(
            stream, f.comment, f.name, f.description, f.filter, f.os, f.hardware, f.link_type,
            f.snap_length, byte_count, f.speed, f.tsresol, error_code);
    };
}

// The packet pointer is taken from the lambda's own copy of data at the time of the call, so it
// stays valid wherever the block_writer has been moved or copied.
block_writer epb(epb_fields f) {
    return [f](FILE *stream, uint64_t *byte_count, int *error_code) {
        return pcapng_write_enhanced_packet_block(
            stream, f.comment, f.seconds, f.fraction, static_cast<uint32_t>(f.data.size()),
            f.original_length, f.interface_id, f.units_per_second,
            reinterpret_cast<const uint8_t *>(f.data.data()), f.flags, byte_count, error_code);
    };
}

block_writer isb(isb_fields f) {
    return [f](FILE *stream, uint64_t *byte_count, int *error_code) {
        return pcapng_write_interface_statistics_block(stream, f.interface_id, byte_count,
                                                       f.comment, f.starttime, f.endtime, f.ifrecv,
                                                       f.ifdrop, error_code);
    };
}

// The statistics block stamps itself with the clock: blank out its timestamp so that its
// other bytes compare exactly.
std::string without_isb_timestamp(std::string bytes) {
    // The timestamp sits at bytes 12 to 19, after type, length and interface id, and the leading
    // type 5 keeps other blocks untouched. A block cut short may end inside it: with 15 bytes only
    // the 3 from offset 12 are blanked, and the size never changes, so truncated blocks can be
    // compared too.
    if (bytes.size() > 12 && bytes.compare(0, 4, u32(5)) == 0) {
        const size_t count = std::min<size_t>(8, bytes.size() - 12);
        bytes.replace(12, count, zeros(count));
    }
    return bytes;
}

struct written_block {
    bool ok;
    std::string bytes;
    std::vector<size_t> pieces;
    uint64_t byte_count;
    int error_code;
};

// Runs a writer against a fresh recorder. The count passed in is the running total before the
// block, so a caller can tell adding to it from overwriting it. The error code starts at -1, a
// value neither success nor the tested failures produce, which shows whether the writer touched
// it. The result copies the recorder's contents before the stream is closed.
written_block write_block(const block_writer &write, size_t budget = SIZE_MAX,
                          uint64_t byte_count = 0) {
    recorder stream(budget);
    int error_code = -1;
    const bool ok = write(stream.file, &byte_count, &error_code);
    return {ok, stream.bytes, stream.pieces, byte_count, error_code};
}

// The checks here do not stop the test, so the returned vector may be empty or hold several
// blocks. Callers have to assert the size themselves before they index element 0.
std::vector<pcapng_block> read_one_block(const std::string &bytes) {
    std::string error;
    std::vector<pcapng_block> blocks = read_pcapng_blocks(bytes, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(blocks.size(), 1u);
    return blocks;
}

// --- Exact bytes ---

struct layout_case {
    const char *name;
    block_writer write;
    std::string expected;
};

const std::string data13 = text_of(13);
const std::string data16 = text_of(16);
const std::string data72 = text_of(72);
// The three long texts straddle the limit for an option value: 65534 is the longest text written
// and 65535 is dropped. They live at namespace scope because layout cases keep only their c_str
// pointers.
const std::string text_65533 = text_of(65533);
const std::string text_65534 = text_of(65534);
const std::string text_65535 = text_of(65535);

// Enhanced Packet Block head: type, length, interface, timestamp, captured, original.
std::string epb_head(uint32_t total_length, uint32_t captured, uint32_t original,
                     uint32_t timestamp_low = 0) {
    return u32(6) + u32(total_length) + u32(0) + u32(0) + u32(timestamp_low) + u32(captured) +
           u32(original);
}

std::string idb_head(uint32_t total_length, uint32_t snap_length = 0) {
    return u32(1) + u32(total_length) + u16(227) + u16(0) + u32(snap_length);
}

// Totals are written as literals so that they check the writer's arithmetic instead of repeating
// it. An option costs 4 bytes of header plus its value rounded up to a multiple of 4, and a
// non-empty list adds 4 more. The three SHB texts "hw", "linux" and "orvane" cost 8, 12 and 12, so
// 28 + 32 + 4 gives 64. The if_filter value has a zero byte ahead of its text, which makes "abc"
// exactly 4 bytes and limits the text to 65533.
std::vector<layout_case> layout_cases() {
    const std::string shb28 = shb_head + u32(28) + magic_and_version + u64(UINT64_MAX) + u32(28);
    return {
        {"SHB, no texts, section length -1", shb({}), shb28},
        {"SHB, empty texts behave as null", shb({.hardware = "", .os = "", .userappl = ""}), shb28},
        {"SHB, 5-byte shb_userappl", shb({.userappl = "abcde"}),
         shb_head + u32(44) + magic_and_version + u64(UINT64_MAX) + u16(4) + u16(5) + "abcde" +
             zeros(3) + end_of_options + u32(44)},
        {"SHB, three texts in code order",
         shb({.hardware = "hw", .os = "linux", .userappl = "orvane", .section_length = 0}),
         shb_head + u32(64) + magic_and_version + u64(0) + u16(2) + u16(2) + "hw" + zeros(2) +
             u16(3) + u16(5) + "linux" + zeros(3) + u16(4) + u16(6) + "orvane" + zeros(2) +
             end_of_options + u32(64)},
        {"SHB, 65534-byte text adds 65540", shb({.userappl = text_65534.c_str()}),
         shb_head + u32(65572) + magic_and_version + u64(UINT64_MAX) + u16(4) + u16(65534) +
             text_65534 + zeros(2) + end_of_options + u32(65572)},
        {"SHB, 65535-byte text is left out", shb({.userappl = text_65535.c_str()}), shb28},

        {"IDB, no options", idb({.snap_length = 0x40000}), idb_head(20, 0x40000) + u32(20)},
        {"IDB, only if_tsresol 9", idb({.tsresol = 9}),
         idb_head(32) + u16(9) + u16(1) + u8(9) + zeros(3) + end_of_options + u32(32)},
        {"IDB, only if_speed 500000", idb({.speed = 500000}),
         idb_head(36) + u16(8) + u16(8) + u64(500000) + end_of_options + u32(36)},
        {"IDB, 3-letter filter needs no padding", idb({.filter = "abc"}),
         idb_head(32) + u16(11) + u16(4) + u8(0) + "abc" + end_of_options + u32(32)},
        {"IDB, 4-letter filter", idb({.filter = "abcd"}),
         idb_head(36) + u16(11) + u16(5) + u8(0) + "abcd" + zeros(3) + end_of_options + u32(36)},
        {"IDB, 65533-byte filter adds 65540", idb({.filter = text_65533.c_str()}),
         idb_head(65564) + u16(11) + u16(65534) + u8(0) + text_65533 + zeros(2) + end_of_options +
             u32(65564)},
        {"IDB, 65534-byte filter is left out", idb({.filter = text_65534.c_str()}),
         idb_head(20) + u32(20)},
        {"IDB, every option in code order",
         idb({.comment = "c",
              .name = "0 - x",
              .description = "desc",
              .filter = "ab",
              .os = "os",
              .hardware = "hw",
              .speed = 1000000,
              .tsresol = 6}),
         idb_head(96) + u16(1) + u16(1) + "c" + zeros(3) + u16(2) + u16(5) + "0 - x" + zeros(3) +
             u16(3) + u16(4) + "desc" + u16(8) + u16(8) + u64(1000000) + u16(9) + u16(1) + u8(6) +
             zeros(3) + u16(11) + u16(3) + u8(0) + "ab" + zeros(1) + u16(12) + u16(2) + "os" +
             zeros(2) + u16(15) + u16(2) + "hw" + zeros(2) + end_of_options + u32(96)},

        {"EPB, 16 bytes", epb({.fraction = 5000, .data = data16, .original_length = 16}),
         epb_head(48, 16, 16, 5000) + data16 + u32(48)},
        {"EPB, 72 bytes", epb({.data = data72, .original_length = 72}),
         epb_head(104, 72, 72) + data72 + u32(104)},
        {"EPB, 13 bytes padded with 3", epb({.data = data13, .original_length = 100}),
         epb_head(48, 13, 100) + data13 + zeros(3) + u32(48)},
        {"EPB, empty comment behaves as null",
         epb({.comment = "", .data = data13, .original_length = 13}),
         epb_head(48, 13, 13) + data13 + zeros(3) + u32(48)},
        {"EPB, no packet data", epb({}), epb_head(32, 0, 0) + u32(32)},
        {"EPB, epb_flags adds 12", epb({.data = data16, .original_length = 16, .flags = 0x11}),
         epb_head(60, 16, 16) + data16 + u16(2) + u16(4) + u32(0x11) + end_of_options + u32(60)},
        {"EPB, comment and epb_flags",
         epb({.comment = "abc", .data = data13, .original_length = 13, .flags = 1}),
         epb_head(68, 13, 13) + data13 + zeros(3) + u16(1) + u16(3) + "abc" + zeros(1) + u16(2) +
             u16(4) + u32(1) + end_of_options + u32(68)},

        {"ISB, no options", isb({.interface_id = 3}),
         u32(5) + u32(24) + u32(3) + zeros(8) + u32(24)},
        {"ISB, isb_ifrecv 0 is written", isb({.ifrecv = 0}),
         u32(5) + u32(40) + u32(0) + zeros(8) + u16(4) + u16(8) + u64(0) + end_of_options +
             u32(40)},
        {"ISB, zero times are left out", isb({.starttime = 0, .endtime = 0, .ifdrop = 7}),
         u32(5) + u32(40) + u32(0) + zeros(8) + u16(5) + u16(8) + u64(7) + end_of_options +
             u32(40)},
        {"ISB, every option",
         isb({.interface_id = 1,
              .comment = "isb",
              .starttime = 0x0000000100000002,
              .endtime = 0x0000000300000004,
              .ifrecv = 10,
              .ifdrop = 0}),
         u32(5) + u32(84) + u32(1) + zeros(8) + u16(1) + u16(3) + "isb" + zeros(1) + u16(2) +
             u16(8) + u32(1) + u32(2) + u16(3) + u16(8) + u32(3) + u32(4) + u16(4) + u16(8) +
             u64(10) + u16(5) + u16(8) + u64(0) + end_of_options + u32(84)},
    };
}

// The timestamp is blanked only in the actual bytes, because expected ISB strings already have
// eight zeros there. For the other three kinds the blanking does nothing and every byte is
// compared.
TEST(PcapngWriterLayout, BlocksMatchTheirDocumentedBytes) {
    for (const layout_case &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        const written_block written = write_block(c.write);
        EXPECT_TRUE(written.ok);
        EXPECT_EQ(without_isb_timestamp(written.bytes), c.expected);
        EXPECT_EQ(written.byte_count, c.expected.size());
        EXPECT_EQ(written.error_code, -1) << "success leaves error_code as the caller set it";
    }
}

// The 64-bit timestamp is seconds * units_per_second + fraction, stored as a high and a low word.
// For 5000 * 1000000000 + 250 the sum is 5000000000250, which is 1164 * 2^32 + 658067706. A
// product computed in 32 bits would lose the high word, and a fraction treated as signed would
// subtract 1 instead of adding 0xFFFFFFFF.
TEST(PcapngWriterLayout, PacketTimestampIsUnsigned64BitArithmetic) {
    struct timestamp_case {
        uint64_t seconds;
        uint32_t units_per_second;
        uint32_t fraction;
        uint32_t high;
        uint32_t low;
    };
    const timestamp_case cases[] = {
        {1, 1000000, 250, 0, 1000250},
        {5000, 1000000000, 250, 1164, 658067706},
        {0, 0, 5000, 0, 5000},                           // the capture path's form
        {1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE},      // widened without sign extension
        {uint64_t{1} << 33, uint32_t{1} << 31, 7, 0, 7}, // product wraps modulo 2^64
        {UINT64_MAX, 1, 2, 0, 1},                        // sum wraps modulo 2^64
    };
    for (const timestamp_case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.seconds << " * " << c.units_per_second << " + " << c.fraction);
        const written_block written = write_block(epb({.seconds = c.seconds,
                                                       .fraction = c.fraction,
                                                       .data = data16,
                                                       .units_per_second = c.units_per_second}));
        ASSERT_TRUE(written.ok);
        const std::vector<pcapng_block> blocks = read_one_block(written.bytes);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].timestamp_high, c.high);
        EXPECT_EQ(blocks[0].timestamp_low, c.low);
    }
}

// The block takes its own time, so no exact value can be expected. Reading the clock on both sides
// of the call gives bounds that hold however long the write takes; both are inclusive because all
// three readings may fall in the same microsecond.
TEST(PcapngWriterLayout, StatisticsBlockIsStampedWithTheWallClockInMicroseconds) {
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    const written_block written = write_block(isb({}));
    gettimeofday(&after, nullptr);
    ASSERT_TRUE(written.ok);
    const std::vector<pcapng_block> blocks = read_one_block(written.bytes);
    ASSERT_EQ(blocks.size(), 1u);
    const uint64_t lower = uint64_t(before.tv_sec) * 1000000 + uint64_t(before.tv_usec);
    const uint64_t upper = uint64_t(after.tv_sec) * 1000000 + uint64_t(after.tv_usec);
    EXPECT_GE(blocks[0].timestamp(), lower);
    EXPECT_LE(blocks[0].timestamp(), upper);
}

// --- Block Total Length equals the bytes written, for many option combinations ---

// Text lengths around every limit; -1 stands for a null text.
const long text_lengths[] = {-1, 0, 1, 2, 3, 4, 5, 8, 65532, 65533, 65534, 65535};
constexpr size_t text_length_count = sizeof text_lengths / sizeof text_lengths[0];

// Owns the texts of one combination and hands out the pointers the writer takes.
struct text_set {
    std::vector<std::string> storage;
    std::vector<const char *> pointers;
    std::vector<long> lengths;

    // The storage gets its full size before any pointer is taken. Growing it afterwards could move
    // the strings and leave earlier pointers dangling, above all for short texts kept inside the
    // string object. For the same reason a copy of a text_set would still point into the original.
    // Null and empty texts share an empty storage entry and differ only in the pointer.
    explicit text_set(const std::vector<long> &wanted) : storage(wanted.size()), lengths(wanted) {
        for (size_t i = 0; i < wanted.size(); ++i) {
            storage[i] = text_of(wanted[i] < 0 ? 0 : size_t(wanted[i]));
            pointers.push_back(wanted[i] < 0 ? nullptr : storage[i].c_str());
        }
    }
};

bool text_expected(long length) {
    return length >= 1 && length <= 65534;
}

// One less than for other texts, because the value also carries the zero byte ahead of the filter:
// 65533 + 1 reaches the same 65534-byte limit.
bool filter_expected(long length) {
    return length >= 1 && length <= 65533;
}

// Combinations of `slots` text lengths: each slot alone at every length, then rotations
// that put different lengths side by side.
std::vector<std::vector<long>> length_combinations(size_t slots) {
    std::vector<std::vector<long>> combinations;
    for (size_t slot = 0; slot < slots; ++slot) {
        for (long length : text_lengths) {
            std::vector<long> lengths(slots, -1);
            lengths[slot] = length;
            combinations.push_back(lengths);
        }
    }
    for (size_t step = 1; step <= 5; step += 2) {
        for (size_t round = 0; round < text_length_count; ++round) {
            std::vector<long> lengths;
            for (size_t slot = 0; slot < slots; ++slot) {
                // Each slot moves on by step places in the table and wraps at its end. In round 0
                // three slots get -1, 0, 1 with step 1, then -1, 2, 5 with step 3, and -1, 4,
                // 65534 with step 5. No step is a multiple of 12, so neighbouring slots always
                // differ.
                lengths.push_back(text_lengths[(round + step * slot) % text_length_count]);
            }
            combinations.push_back(lengths);
        }
    }
    return combinations;
}

// Writes the block after a non-zero running count, reads it back and checks that its
// framing holds, that its length is the bytes written, and that exactly the expected
// options came out in code order with the expected values.
void expect_consistent_block(const block_writer &write,
                             const std::vector<pcapng_option> &expected_options) {
    // A non-zero start separates a writer that adds to the count from one that stores only its own
    // block's size.
    const uint64_t earlier_bytes = 1000;
    const written_block written = write_block(write, SIZE_MAX, earlier_bytes);
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.byte_count, earlier_bytes + written.bytes.size());
    const std::vector<pcapng_block> blocks = read_one_block(written.bytes);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].total_length, written.bytes.size());
    // The terminator must be present exactly when there are options. A writer that counted it for
    // an empty list would be 4 bytes out, even with its two length fields in agreement.
    EXPECT_EQ(blocks[0].has_end_of_options, !expected_options.empty());
    ASSERT_EQ(blocks[0].options.size(), expected_options.size());
    for (size_t i = 0; i < expected_options.size(); ++i) {
        EXPECT_EQ(blocks[0].options[i].code, expected_options[i].code);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two values of up to 65534
        // bytes each; the option code in the message tells which one differs.
        EXPECT_TRUE(blocks[0].options[i].value == expected_options[i].value)
            << "value of option " << expected_options[i].code << " differs";
    }
}

std::string lengths_trace(const std::vector<long> &lengths) {
    std::string trace = "text lengths:";
    for (long length : lengths) {
        trace += " " + std::to_string(length);
    }
    return trace;
}

// Appends the option only if the writer is expected to emit it, so callers must add options in
// ascending code order for the list to match the block. The stored text is the value without
// padding.
void add_text_option(std::vector<pcapng_option> &options, uint16_t code, const text_set &texts,
                     size_t slot) {
    if (text_expected(texts.lengths[slot])) {
        options.push_back({code, texts.storage[slot]});
    }
}

TEST(PcapngWriterTotalLength, SectionHeaderBlock) {
    for (const std::vector<long> &lengths : length_combinations(3)) {
        SCOPED_TRACE(lengths_trace(lengths));
        const text_set texts(lengths);
        std::vector<pcapng_option> expected;
        for (size_t slot = 0; slot < 3; ++slot) {
            // The slots follow the order of the fields in shb_fields and their codes are
            // consecutive: hardware is 2, os is 3 and userappl is 4.
            add_text_option(expected, uint16_t(2 + slot), texts, slot);
        }
        expect_consistent_block(shb({texts.pointers[0], texts.pointers[1], texts.pointers[2]}),
                                expected);
    }
}

TEST(PcapngWriterTotalLength, InterfaceDescriptionBlock) {
    const uint64_t speeds[] = {0, 1, 500000};
    const uint8_t resolutions[] = {0, 6, 9};
    size_t round = 0;
    // Slots: comment, if_name, if_description, if_filter, if_os, if_hardware.
    for (const std::vector<long> &lengths : length_combinations(6)) {
        SCOPED_TRACE(lengths_trace(lengths));
        const text_set texts(lengths);
        const uint64_t speed = speeds[round % 3];
        // Speed changes on every round and resolution on every third, so nine rounds go through
        // all nine pairs. Round 4, for example, takes speed 1 and resolution 6. With 108
        // combinations the cycle repeats twelve times.
        const uint8_t tsresol = resolutions[round / 3 % 3];
        ++round;
        std::vector<pcapng_option> expected;
        add_text_option(expected, 1, texts, 0);
        add_text_option(expected, 2, texts, 1);
        add_text_option(expected, 3, texts, 2);
        if (speed != 0) {
            expected.push_back({8, u64(speed)});
        }
        if (tsresol != 0) {
            expected.push_back({9, u8(tsresol)});
        }
        if (filter_expected(lengths[3])) {
            expected.push_back({11, u8(0) + texts.storage[3]});
        }
        add_text_option(expected, 12, texts, 4);
        add_text_option(expected, 15, texts, 5);
        const char *const *t = texts.pointers.data();
        // Initialised by position: the six pointers must stay in the order of the first six fields
        // of idb_fields, followed by link type and snap length. Swapping two texts would still
        // compile and show up only as wrong option values.
        expect_consistent_block(idb({t[0], t[1], t[2], t[3], t[4], t[5], 227, 0, speed, tsresol}),
                                expected);
    }
}

TEST(PcapngWriterTotalLength, EnhancedPacketBlock) {
    const uint32_t flag_values[] = {0, 1, 0xFFFFFFFF};
    for (long comment_length : text_lengths) {
        for (uint32_t flags : flag_values) {
            // Zero to five captured bytes give each padding with and without a full word before
            // it, so errors in padding the packet and in padding the comment can appear together
            // or apart.
            for (size_t captured : {0, 1, 2, 3, 4, 5, 16, 72}) {
                SCOPED_TRACE(testing::Message() << "comment " << comment_length << ", flags "
                                                << flags << ", captured " << captured);
                const text_set texts({comment_length});
                std::vector<pcapng_option> expected;
                add_text_option(expected, 1, texts, 0);
                if (flags != 0) {
                    expected.push_back({2, u32(flags)});
                }
                expect_consistent_block(
                    epb({.comment = texts.pointers[0], .data = text_of(captured), .flags = flags}),
                    expected);
            }
        }
    }
}

TEST(PcapngWriterTotalLength, InterfaceStatisticsBlock) {
    const uint64_t times[] = {0, 1, 0x123456789ABCDEF0};
    const uint64_t counts[] = {UINT64_MAX, 0, 42};
    for (long comment_length : text_lengths) {
        // The index is read as four base-3 digits, one per field, so the 81 rounds cover every
        // combination. Case 5 has digits 2, 1, 0, 0: start is the large value, end is 1 and both
        // counters are absent.
        for (size_t i = 0; i < 3 * 3 * 3 * 3; ++i) {
            const uint64_t start = times[i % 3], end = times[i / 3 % 3];
            const uint64_t received = counts[i / 9 % 3], dropped = counts[i / 27 % 3];
            SCOPED_TRACE(testing::Message() << "comment " << comment_length << ", case " << i);
            const text_set texts({comment_length});
            std::vector<pcapng_option> expected;
            add_text_option(expected, 1, texts, 0);
            if (start != 0) {
                // Times go out as two 32-bit halves with the high one first, so 0x123456789ABCDEF0
                // becomes 0x12345678 and then 0x9ABCDEF0. The counters below are one 64-bit value,
                // whose bytes may lie in a different order.
                expected.push_back({2, u32(uint32_t(start >> 32)) + u32(uint32_t(start))});
            }
            if (end != 0) {
                expected.push_back({3, u32(uint32_t(end >> 32)) + u32(uint32_t(end))});
            }
            if (received != UINT64_MAX) {
                expected.push_back({4, u64(received)});
            }
            if (dropped != UINT64_MAX) {
                expected.push_back({5, u64(dropped)});
            }
            expect_consistent_block(isb({0, texts.pointers[0], start, end, received, dropped}),
                                    expected);
        }
    }
}

// --- Pieces: what each write holds decides byte_count after a failure ---

struct pieces_case {
    const char *name;
    block_writer write;
    std::vector<size_t> pieces;
};

// The split into pieces is visible to callers, because after a failure byte_count stops at a piece
// boundary. Merging or splitting writes would leave a complete file unchanged and still break
// these cases. An empty comment gives the same bytes as a null one, yet it sends the 3 padding
// bytes and the 4-byte trailer separately instead of as one piece of 7.
TEST(PcapngWriterPieces, EachBlockGoesOutInItsDocumentedPieces) {
    const pieces_case cases[] = {
        {"EPB without options: three writes, padding with the trailer",
         epb({.data = data13}),
         {28, 13, 7}},
        {"EPB without options, no padding", epb({.data = data16}), {28, 16, 4}},
        {"EPB with an empty comment: padding on its own",
         epb({.comment = "", .data = data13}),
         {28, 13, 3, 4}},
        {"EPB with epb_flags", epb({.data = data16, .flags = 2}), {28, 16, 4, 4, 4, 4}},
        {"EPB with comment and epb_flags",
         epb({.comment = "abc", .data = data13, .flags = 2}),
         {28, 13, 3, 4, 3, 1, 4, 4, 4, 4}},
        {"SHB with a 5-byte text", shb({.userappl = "abcde"}), {24, 4, 5, 3, 4, 4}},
        {"SHB with a 4-byte text", shb({.os = "abcd"}), {24, 4, 4, 4, 4}},
        {"IDB with if_tsresol", idb({.tsresol = 9}), {16, 4, 1, 3, 4, 4}},
        {"IDB with if_speed", idb({.speed = 10}), {16, 4, 8, 4, 4}},
        {"IDB with a 4-letter filter", idb({.filter = "abcd"}), {16, 4, 1, 4, 3, 4, 4}},
        {"IDB with a 3-letter filter", idb({.filter = "abc"}), {16, 4, 1, 3, 4, 4}},
        {"ISB with isb_starttime: two halves", isb({.starttime = 5}), {20, 4, 4, 4, 4, 4}},
        {"ISB with isb_ifrecv", isb({.ifrecv = 0}), {20, 4, 8, 4, 4}},
    };
    for (const pieces_case &c : cases) {
        SCOPED_TRACE(c.name);
        const written_block written = write_block(c.write);
        EXPECT_TRUE(written.ok);
        EXPECT_EQ(written.pieces, c.pieces);
    }
}

// --- Failures ---

// Blocks with many pieces, each cut short at every byte in turn.
std::vector<std::pair<const char *, block_writer>> blocks_with_many_pieces() {
    return {
        {"SHB", shb({.hardware = "hw", .os = "linux", .userappl = "orvane"})},
        {"IDB", idb({.comment = "c",
                     .name = "n",
                     .description = "d",
                     .filter = "abcd",
                     .os = "os",
                     .hardware = "hw",
                     .speed = 500000,
                     .tsresol = 9})},
        {"EPB without options", epb({.data = data13})},
        {"EPB with options", epb({.comment = "abc", .data = data13, .flags = 3})},
        {"ISB", isb({.comment = "x", .starttime = 1, .endtime = 2, .ifrecv = 3, .ifdrop = 4})},
    };
}

TEST(PcapngWriterFailure, ByteCountHoldsThePiecesWrittenBeforeTheFailingOne) {
    const uint64_t earlier_bytes = 500;
    for (const auto &[name, write] : blocks_with_many_pieces()) {
        // An unlimited run supplies both the reference bytes and the piece sizes from which the
        // expected counts are worked out, so the two runs must split the block alike.
        const written_block whole = write_block(write);
        ASSERT_TRUE(whole.ok) << name;
        for (size_t budget = 0; budget < whole.bytes.size(); ++budget) {
            SCOPED_TRACE(testing::Message() << name << ", stream refuses after " << budget);
            // The pieces that fit whole within the budget are the ones that count.
            uint64_t expected_count = 0;
            size_t pieces_that_fit = 0;
            for (size_t piece : whole.pieces) {
                // For pieces 28, 13 and 7 a budget of 30 counts 28 and expects 2 pieces, although
                // the stream took 30 bytes. At 41 the first two fit exactly, so 41 is counted and
                // the third piece fails without a byte accepted.
                if (expected_count + piece > budget) {
                    break;
                }
                expected_count += piece;
                ++pieces_that_fit;
            }
            const written_block cut = write_block(write, budget, earlier_bytes);
            EXPECT_FALSE(cut.ok);
            EXPECT_EQ(cut.error_code, EPIPE);
            EXPECT_EQ(cut.byte_count, earlier_bytes + expected_count);
            // Both sides are blanked because the two runs read the clock at different moments.
            // Cutting the reference to the budget first makes the blanked ranges equally long when
            // the cut falls inside the timestamp.
            EXPECT_EQ(without_isb_timestamp(cut.bytes),
                      without_isb_timestamp(whole.bytes.substr(0, budget)));
            EXPECT_EQ(cut.pieces.size(), pieces_that_fit + 1)
                << "nothing more is written after the failing piece";
        }
    }
}

std::vector<block_writer> one_block_of_each_kind() {
    return {shb({.userappl = "orvane"}), idb({.speed = 500000}), epb({.data = data16}),
            isb({.ifrecv = 1})};
}

TEST(PcapngWriterFailure, WriteErrorReportsErrno) {
    for (const block_writer &write : one_block_of_each_kind()) {
        // Writes to /dev/full fail with ENOSPC. Without buffering the error comes back from the
        // writer's own fwrite; with a buffer a small block would seem to succeed and the error
        // would surface only at fclose.
        FILE *full = fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        setvbuf(full, nullptr, _IONBF, 0);
        uint64_t byte_count = 100;
        int error_code = -1;
        EXPECT_FALSE(write(full, &byte_count, &error_code));
        EXPECT_EQ(error_code, ENOSPC);
        EXPECT_EQ(byte_count, 100u) << "the first piece failed: nothing counts";
        fclose(full);
    }
}

// glibc sets the error indicator on every short write of a file, a cookie or an fmemopen
// stream; the one way found for fwrite to report 0 items with the indicator clear is a
// stream already set to wide orientation, which refuses byte output from the first piece.
TEST(PcapngWriterFailure, ShortWriteWithoutErrorIndicatorReportsZero) {
    for (const block_writer &write : one_block_of_each_kind()) {
        FILE *wide = tmpfile();
        ASSERT_NE(wide, nullptr);
        // Orientation can be chosen only before the stream is first used and stays fixed until it
        // is closed, so this has to come before the writer runs.
        ASSERT_GT(fwide(wide, 1), 0);
        uint64_t byte_count = 100;
        int error_code = -1;
        errno = EINTR; // a stale errno must not leak into error_code
        EXPECT_FALSE(write(wide, &byte_count, &error_code));
        EXPECT_EQ(ferror(wide), 0);
        EXPECT_EQ(error_code, 0);
        EXPECT_EQ(byte_count, 100u);
        fclose(wide);
    }
}

// --- A capture stream through an ordinary buffered stream, read back whole ---

TEST(PcapngWriterStream, CaptureStartAndPacketsReadBackThroughTheReader) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    uint64_t byte_count = 0;
    int error_code = -1;
    const std::string classic = text_of(16), fd = text_of(72);
    const auto *classic_data = reinterpret_cast<const uint8_t *>(classic.data());
    const auto *fd_data = reinterpret_cast<const uint8_t *>(fd.data());

    ASSERT_TRUE(pcapng_write_section_header_block(stream, nullptr, nullptr, "orvane_can_extcap", -1,
                                                  &byte_count, &error_code));
    fflush(stream);
    ASSERT_TRUE(pcapng_write_interface_description_block(stream, nullptr, "0 - virtual", nullptr,
                                                         nullptr, nullptr, nullptr, 227, 0,
                                                         &byte_count, 500000, 0, &error_code));
    fflush(stream);
    ASSERT_TRUE(pcapng_write_enhanced_packet_block(stream, nullptr, 0, 5000, 16, 16, 0, 0,
                                                   classic_data, 0, &byte_count, &error_code));
    fflush(stream);
    ASSERT_TRUE(pcapng_write_enhanced_packet_block(stream, nullptr, 0, 0xFFFFFFFF, 72, 72, 0, 0,
                                                   fd_data, 0, &byte_count, &error_code));
    // The buffer pointer and size from open_memstream are current only after a flush or close. The
    // buffer belongs to the caller once the stream is closed, so it is copied into a string and
    // then freed.
    fclose(stream);
    const std::string bytes(buffer, size);
    free(buffer);

    EXPECT_EQ(byte_count, bytes.size());
    std::string error;
    const std::vector<pcapng_block> blocks = read_pcapng_blocks(bytes, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].type, PCAPNG_SHB);
    EXPECT_EQ(blocks[0].major_version, 1);
    EXPECT_EQ(blocks[0].minor_version, 0);
    EXPECT_EQ(blocks[0].section_length, -1);
    EXPECT_EQ(pcapng_option_values(blocks[0], 4), std::vector<std::string>{"orvane_can_extcap"});
    EXPECT_EQ(blocks[1].type, PCAPNG_IDB);
    EXPECT_EQ(blocks[1].link_type, 227);
    EXPECT_EQ(blocks[1].snap_length, 0u);
    EXPECT_EQ(pcapng_option_codes(blocks[1]), (std::vector<uint16_t>{2, 8}));
    EXPECT_EQ(blocks[2].type, PCAPNG_EPB);
    EXPECT_EQ(blocks[2].timestamp(), 5000u);
    EXPECT_EQ(blocks[2].captured_length, 16u);
    EXPECT_EQ(blocks[2].packet_data, classic);
    EXPECT_EQ(blocks[3].timestamp(), 0xFFFFFFFFu);
    EXPECT_EQ(blocks[3].original_length, 72u);
    EXPECT_EQ(blocks[3].packet_data, fd);
    // The SHB is 28 + 4 + 17 + 3 + 4 = 56 bytes. The IDB is 20 bytes plus 16 for the 11-byte name,
    // 12 for the speed and 4 for the terminator, giving 52. The first packet block adds 48, so the
    // last one begins at 156.
    EXPECT_EQ(blocks[3].offset, 56u + 52u + 48u) << "SHB with a 17-byte text, IDB with two options";
}

// --- A packet block laid out in memory, for a caller that writes it in one go ---

// The laid-out block is byte for byte the block the stream writer writes, for every
// padding, with garbage in the buffer around the packet bytes.
TEST(PcapngLayOut, APacketBlockMatchesTheWrittenOne) {
    const struct {
        uint32_t captured;
        uint32_t original;
        uint32_t interface_id;
        uint64_t timestamp;
    } cases[] = {
        {0, 0, 0, 0},           {1, 1, 0, 5000},         {2, 9, 1, 0xFFFFFFFFu},
        {3, 3, 0, 1ull << 32},  {16, 16, 0, 123},        {13, 13, 7, 0x0123456789abcdefull},
        {72, 72, 0, 999999999}, {64, 80, 2, UINT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "captured length " << c.captured);
        std::string data;
        for (uint32_t i = 0; i < c.captured; ++i) {
            // The bytes run from 0xa0 to at most 0xe7, so none equals the 0x5a fill or a zero
            // padding byte, and a shifted or overwritten packet cannot pass unnoticed.
            data += static_cast<char>(0xa0 + i);
        }
        const written_block written = write_block(epb({.fraction = 0,
                                                       .data = data,
                                                       .original_length = c.original,
                                                       .interface_id = c.interface_id}));
        ASSERT_TRUE(written.ok);
        std::string expected = written.bytes;
        // The stream writer derives its timestamp from seconds, units and fraction while the
        // layout function takes the finished 64-bit value, so the reference is written with 0 and
        // patched. Bytes 12 to 19 hold the high word and then the low: 0x0123456789abcdef becomes
        // 0x01234567 and 0x89abcdef.
        expected.replace(12, 8, u32(uint32_t(c.timestamp >> 32)) + u32(uint32_t(c.timestamp)));

        std::vector<uint8_t> block(PCAPNG_EPB_FIXED_SIZE + 80 + 3 + PCAPNG_TRAILER_SIZE + 8, 0x5a);
        // The packet has to be in place before the call, directly behind the space for the fixed
        // head: the layout function receives only its length and fills in what goes around it.
        // Padding that it failed to zero would still read 0x5a and differ from the expected bytes.
        memcpy(block.data() + PCAPNG_EPB_FIXED_SIZE, data.data(), data.size());
        const uint32_t size = pcapng_lay_out_packet_block(block.data(), c.interface_id, c.timestamp,
                                                          c.captured, c.original);
        ASSERT_EQ(size, expected.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(block.data()), size), expected);
        EXPECT_EQ(block[size], 0x5a) << "nothing is written past the block";
    }
}

// epb_dropcount (4) after the padded packet: the option, opt_endofopt, and 16 bytes more
// in both lengths; the reader of the test side finds the option's value.
TEST(PcapngLayOut, APacketBlockAfterDropsCarriesTheirCount) {
    const struct {
        uint32_t captured;
        uint64_t dropcount;
    } cases[] = {{16, 1}, {72, 512}, {13, UINT64_MAX - 1}, {0, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "captured length " << c.captured);
        const std::string data = std::string(c.captured, '\xa5');
        std::vector<uint8_t> block(
            PCAPNG_EPB_FIXED_SIZE + 72 + 3 + PCAPNG_DROPCOUNT_SIZE + PCAPNG_TRAILER_SIZE + 8, 0x5a);
        memcpy(block.data() + PCAPNG_EPB_FIXED_SIZE, data.data(), data.size());
        const uint32_t size = pcapng_lay_out_dropped_packet_block(block.data(), 0, 5000, c.captured,
                                                                  c.captured, c.dropcount);
        // Rounds up to a multiple of 4: 13 becomes 16 and 0 stays 0. Those two cases then give
        // total lengths of 32 + 16 + 16 = 64 and 32 + 0 + 16 = 48.
        const uint32_t padded = (c.captured + 3) / 4 * 4;
        const uint32_t length = 32 + padded + 16;
        const std::string expected = u32(6) + u32(length) + u32(0) + u32(0) + u32(5000) +
                                     u32(c.captured) + u32(c.captured) + data +
                                     zeros(padded - c.captured) + u16(4) + u16(8) +
                                     u64(c.dropcount) + zeros(4) + u32(length);
        ASSERT_EQ(size, length);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(block.data()), size)), hex(expected));
        EXPECT_EQ(block[size], 0x5a) << "nothing is written past the block";
        std::string error;
        // The reader is given the hand-assembled block, so this confirms that the expected layout
        // itself parses and yields one value for code 4, and does not rest on the layout function.
        const auto blocks = read_pcapng_blocks(expected, &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(pcapng_option_values(blocks[0], 4), std::vector<std::string>{u64(c.dropcount)});
    }
}

// Every option in the order of its code, each left out by its own rule; the block is 0
// (nothing written) when it would not fit.
TEST(PcapngLayOut, AStatisticsBlockHoldsWhatItWasGiven) {
    // Marks a counter as not given. A counter of 0 is written, whereas a time of 0 and a null or
    // empty comment are left out, and the cases below use each of these forms.
    const uint64_t none = UINT64_MAX;
    const struct {
        const char *what;
        pcapng_statistics stats;
        std::string options; // without opt_endofopt
    } cases[] = {
        {"all of them",
         {0, 0x0000000200000001ull, "ok", 7, 0x0000000200000001ull, 10, 0, 9, 1},
         u16(1) + u16(2) + "ok" + zeros(2) + u16(2) + u16(8) + u32(0) + u32(7) + u16(3) + u16(8) +
             u32(2) + u32(1) + u16(4) + u16(8) + u64(10) + u16(5) + u16(8) + u64(0) + u16(6) +
             u16(8) + u64(9) + u16(7) + u16(8) + u64(1)},
        {"the drops of the interface not known",
         {0, 5, nullptr, 0, 0, 3, none, 3, 0},
         u16(4) + u16(8) + u64(3) + u16(6) + u16(8) + u64(3) + u16(7) + u16(8) + u64(0)},
        {"only a comment of 5 bytes",
         {2, 5, "lost.", 0, 0, none, none, none, none},
         u16(1) + u16(5) + "lost." + zeros(3)},
        {"no option: no opt_endofopt", {0, 5, "", 0, 0, none, none, none, none}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = c.options + (c.options.empty() ? "" : zeros(4));
        // The 24 bytes are the 20-byte head and the 4-byte trailer. With every option present the
        // comment takes 8 and the six 8-byte values 12 each, so 80 + 4 + 24 gives 108.
        const uint32_t length = static_cast<uint32_t>(24 + body.size());
        const std::string expected = u32(5) + u32(length) + u32(c.stats.interface_id) +
                                     u32(uint32_t(c.stats.timestamp >> 32)) +
                                     u32(uint32_t(c.stats.timestamp)) + body + u32(length);
        std::vector<uint8_t> block(256, 0x5a);
        // The capacity passed is smaller than the real buffer, so the byte just past the block can
        // be read even for the longest case. The timestamp comes from the struct and not from the
        // clock, so nothing has to be blanked before comparing.
        const uint32_t size = pcapng_lay_out_statistics_block(block.data(), 200, &c.stats);
        ASSERT_EQ(size, length);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(block.data()), size)), hex(expected));
        EXPECT_EQ(block[size], 0x5a) << "nothing is written past the block";
        // One byte too few must give 0, while the larger capacity above returned the full length.
        // This call comes last because block is not compared again afterwards.
        EXPECT_EQ(pcapng_lay_out_statistics_block(block.data(), length - 1, &c.stats), 0u);
    }
}

} // namespace
