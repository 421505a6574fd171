// pcapng block writer: each block piece by piece, the bytes that reached the stream counted.
//
// Each block goes out piece by piece (fixed part, then each option's header, value and padding,
// then the trailer), and `byte_count` grows by each piece as soon as the stream has accepted it, so
// that after a failure the count says exactly how much of the truncated block reached the stream.
#include "writepcapng.h"

#include <cerrno>
#include <cstring>
#include <sys/time.h>

#include "bytes.h"

// Block types.
constexpr uint32_t BLOCK_TYPE_SHB = 0x0A0D0D0A; // Section Header Block: starts a section
constexpr uint32_t BLOCK_TYPE_IDB = 1;          // Interface Description Block
constexpr uint32_t BLOCK_TYPE_ISB = 5;          // Interface Statistics Block
constexpr uint32_t BLOCK_TYPE_EPB = 6;          // Enhanced Packet Block

constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D; // reads back swapped on a host of other order
constexpr uint16_t PCAPNG_MAJOR_VERSION = 1;
constexpr uint16_t PCAPNG_MINOR_VERSION = 0;

// Option codes of every block.
constexpr uint16_t OPT_ENDOFOPT = 0; // ends the option list: code 0, length 0
constexpr uint16_t OPT_COMMENT = 1;  // comment text
// Option codes of the Section Header Block.
constexpr uint16_t SHB_HARDWARE = 2; // hardware the section was written on
constexpr uint16_t SHB_OS = 3;       // operating system the section was written on
constexpr uint16_t SHB_USERAPPL = 4; // application that wrote the section
// Option codes of the Interface Description Block.
constexpr uint16_t IF_NAME = 2;        // name of the interface
constexpr uint16_t IF_DESCRIPTION = 3; // description of the interface
constexpr uint16_t IF_SPEED = 8;       // interface speed in bits per second, 8 bytes
constexpr uint16_t IF_TSRESOL = 9;     // timestamp resolution, 1 byte
constexpr uint16_t IF_FILTER = 11;     // capture filter: a filter-type byte, then the filter
constexpr uint16_t IF_OS = 12;         // operating system of the capturing machine
constexpr uint16_t IF_HARDWARE = 15;   // hardware of the interface
// Option codes of the Enhanced Packet Block.
constexpr uint16_t EPB_FLAGS = 2;     // link-layer flags word, 4 bytes
constexpr uint16_t EPB_DROPCOUNT = 4; // packets lost between this one and the one before, 8 bytes
// Option codes of the Interface Statistics Block.
constexpr uint16_t ISB_STARTTIME = 2;    // start of the counted span, as a timestamp
constexpr uint16_t ISB_ENDTIME = 3;      // end of the counted span, as a timestamp
constexpr uint16_t ISB_IFRECV = 4;       // packets received by the interface, 8 bytes
constexpr uint16_t ISB_IFDROP = 5;       // packets dropped by the interface, 8 bytes
constexpr uint16_t ISB_FILTERACCEPT = 6; // packets the capture filter accepted, 8 bytes
constexpr uint16_t ISB_OSDROP = 7;       // packets the capturing program dropped, 8 bytes

constexpr uint8_t IF_FILTER_TYPE_TEXT = 0;     // filter-type byte: the filter is a text
constexpr uint64_t UNKNOWN_COUNT = UINT64_MAX; // isb_ifrecv / isb_ifdrop value for "not known"

// Longest text written as an option value; a longer one is left out, never cut short.
constexpr size_t MAX_TEXT_OPTION_LENGTH = 0xfffe;
// The filter's value is its type byte plus the text, under the same limit as a text.
constexpr size_t MAX_FILTER_TEXT_LENGTH = MAX_TEXT_OPTION_LENGTH - 1;

constexpr uint32_t OPTION_HEADER_SIZE = 4; // option code and option length, 2 bytes each
constexpr uint32_t TRAILER_SIZE = PCAPNG_TRAILER_SIZE; // the trailing copy of Block Total Length
// Fixed parts, each written in one piece: Block Type and Block Total Length, then...
constexpr uint32_t SHB_FIXED_SIZE = 24; // ...magic, major and minor version, section length
constexpr uint32_t IDB_FIXED_SIZE = 16; // ...link type, reserved, snap length
constexpr uint32_t EPB_FIXED_SIZE = PCAPNG_EPB_FIXED_SIZE; // ...interface, timestamp, lengths
constexpr uint32_t ISB_FIXED_SIZE = 20;                    // ...interface, timestamp

// Where a block's pieces go and what they are counted against; the caller's stream and
// counters, passed down together.
struct block_output {
    FILE *stream;
    uint64_t *byte_count;
    int *error_code;
};

// --- Is this option present? The same tests size a block and decide its writes. ---

static size_t text_length(const char *text) {
    return text == nullptr ? 0 : strlen(text);
}

static bool text_option_present(const char *text) {
    const size_t length = text_length(text);
    return length > 0 && length <= MAX_TEXT_OPTION_LENGTH;
}

static bool filter_option_present(const char *filter) {
    const size_t length = text_length(filter);
    return length > 0 && length <= MAX_FILTER_TEXT_LENGTH;
}

// if_speed, if_tsresol, epb_flags, isb_starttime, isb_endtime: 0 means absent, so none of
// them can carry the value 0.
static bool number_option_present(uint64_t value) {
    return value != 0;
}

// isb_ifrecv, isb_ifdrop: a count of 0 is real; all bits set means absent.
static bool count_option_present(uint64_t count) {
    return count != UNKNOWN_COUNT;
}

// --- Sizes for Block Total Length ---

static uint32_t padding_to_4(uint32_t length) {
    return (4 - length % 4) % 4;
}

// Full size of an option with a value of `value_length` bytes: header, value, padding.
static uint32_t option_size(bool present, uint32_t value_length) {
    return present ? OPTION_HEADER_SIZE + value_length + padding_to_4(value_length) : 0;
}

static uint32_t text_option_size(const char *text) {
    return option_size(text_option_present(text), static_cast<uint32_t>(text_length(text)));
}

static uint32_t filter_option_size(const char *filter) {
    return option_size(filter_option_present(filter),
                       static_cast<uint32_t>(text_length(filter)) + 1);
}

// Block Total Length from the sum of the options the block will carry.
static uint32_t block_total_length(uint32_t fixed_size, uint32_t option_sum) {
    const uint32_t end_of_options = option_sum != 0 ? OPTION_HEADER_SIZE : 0;
    return fixed_size + option_sum + end_of_options + TRAILER_SIZE;
}

// --- Pieces ---

// Writes one piece; it counts only when the stream accepts it whole. An empty piece is
// skipped: fwrite reports 0 items for it although nothing failed.
static bool write_piece(const block_output &out, const void *bytes, size_t size) {
    if (size == 0) {
        return true;
    }
    if (fwrite(bytes, size, 1, out.stream) != 1) {
        *out.error_code = ferror(out.stream) ? errno : 0;
        return false;
    }
    *out.byte_count += size;
    return true;
}

static bool write_zeros(const block_output &out, uint32_t count) {
    static const uint8_t zeros[4] = {};
    return write_piece(out, zeros, count);
}

static bool write_u32_piece(const block_output &out, uint32_t value) {
    uint8_t bytes[4];
    put_u32(bytes, value);
    return write_piece(out, bytes, sizeof bytes);
}

static bool write_u64_piece(const block_output &out, uint64_t value) {
    uint8_t bytes[8];
    put_u64(bytes, value);
    return write_piece(out, bytes, sizeof bytes);
}

static bool write_option_header(const block_output &out, uint16_t code, uint16_t length) {
    uint8_t header[OPTION_HEADER_SIZE];
    put_u16(header, code);
    put_u16(header + 2, length);
    return write_piece(out, header, sizeof header);
}

// --- Options; each is called only when its presence test passed ---

// Returns true without writing or touching the counters when `value` is null, empty or
// longer than 65534 bytes; otherwise writes header, text and padding as three pieces.
static bool pcapng_write_string_option(FILE *stream, uint16_t option_code, const char *value,
                                       uint64_t *byte_count, int *error_code) {
    if (!text_option_present(value)) {
        return true;
    }
    const block_output out = {stream, byte_count, error_code};
    const uint32_t length = static_cast<uint32_t>(strlen(value));
    return write_option_header(out, option_code, static_cast<uint16_t>(length)) &&
           write_piece(out, value, length) && write_zeros(out, padding_to_4(length));
}

static bool write_u8_option(const block_output &out, uint16_t code, uint8_t value) {
    return write_option_header(out, code, 1) && write_piece(out, &value, 1) && write_zeros(out, 3);
}

static bool write_u32_option(const block_output &out, uint16_t code, uint32_t value) {
    return write_option_header(out, code, 4) && write_u32_piece(out, value);
}

static bool write_u64_option(const block_output &out, uint16_t code, uint64_t value) {
    return write_option_header(out, code, 8) && write_u64_piece(out, value);
}

// A time in the block timestamp's form: upper 32 bits first, then the lower 32 bits.
static bool write_timestamp_option(const block_output &out, uint16_t code, uint64_t time) {
    return write_option_header(out, code, 8) &&
           write_u32_piece(out, static_cast<uint32_t>(time >> 32)) &&
           write_u32_piece(out, static_cast<uint32_t>(time));
}

static bool write_filter_option(const block_output &out, const char *filter) {
    const uint32_t length = static_cast<uint32_t>(strlen(filter));
    const uint8_t filter_type = IF_FILTER_TYPE_TEXT;
    return write_option_header(out, IF_FILTER, static_cast<uint16_t>(length + 1)) &&
           write_piece(out, &filter_type, 1) && write_piece(out, filter, length) &&
           write_zeros(out, padding_to_4(length + 1));
}

static bool write_text_option(const block_output &out, uint16_t code, const char *text) {
    return pcapng_write_string_option(out.stream, code, text, out.byte_count, out.error_code);
}

// opt_endofopt when the block carried an option, then the trailing Block Total Length.
static bool write_block_end(const block_output &out, uint32_t option_sum, uint32_t total_length) {
    if (option_sum != 0 && !write_option_header(out, OPT_ENDOFOPT, 0)) {
        return false;
    }
    return write_u32_piece(out, total_length);
}

// --- Blocks ---

bool pcapng_write_section_header_block(FILE *stream, const char *shb_hardware, const char *shb_os,
                                       const char *shb_userappl, int64_t section_length,
                                       uint64_t *byte_count, int *error_code) {
    const uint32_t option_sum =
        text_option_size(shb_hardware) + text_option_size(shb_os) + text_option_size(shb_userappl);
    const uint32_t total_length = block_total_length(SHB_FIXED_SIZE, option_sum);

    uint8_t fixed[SHB_FIXED_SIZE];
    put_u32(fixed, BLOCK_TYPE_SHB);
    put_u32(fixed + 4, total_length);
    put_u32(fixed + 8, BYTE_ORDER_MAGIC);
    put_u16(fixed + 12, PCAPNG_MAJOR_VERSION);
    put_u16(fixed + 14, PCAPNG_MINOR_VERSION);
    put_u64(fixed + 16, static_cast<uint64_t>(section_length));

    const block_output out = {stream, byte_count, error_code};
    return write_piece(out, fixed, sizeof fixed) &&
           write_text_option(out, SHB_HARDWARE, shb_hardware) &&
           write_text_option(out, SHB_OS, shb_os) &&
           write_text_option(out, SHB_USERAPPL, shb_userappl) &&
           write_block_end(out, option_sum, total_length);
}

bool pcapng_write_interface_description_block(FILE *stream, const char *comment,
                                              const char *if_name, const char *if_description,
                                              const char *if_filter, const char *if_os,
                                              const char *if_hardware, uint16_t link_type,
                                              uint32_t snap_length, uint64_t *byte_count,
                                              uint64_t if_speed, uint8_t if_tsresol,
                                              int *error_code) {
    const uint32_t option_sum =
        text_option_size(comment) + text_option_size(if_name) + text_option_size(if_description) +
        option_size(number_option_present(if_speed), 8) +
        option_size(number_option_present(if_tsresol), 1) + filter_option_size(if_filter) +
        text_option_size(if_os) + text_option_size(if_hardware);
    const uint32_t total_length = block_total_length(IDB_FIXED_SIZE, option_sum);

    uint8_t fixed[IDB_FIXED_SIZE];
    put_u32(fixed, BLOCK_TYPE_IDB);
    put_u32(fixed + 4, total_length);
    put_u16(fixed + 8, link_type);
    put_u16(fixed + 10, 0); // reserved
    put_u32(fixed + 12, snap_length);

    const block_output out = {stream, byte_count, error_code};
    return write_piece(out, fixed, sizeof fixed) && write_text_option(out, OPT_COMMENT, comment) &&
           write_text_option(out, IF_NAME, if_name) &&
           write_text_option(out, IF_DESCRIPTION, if_description) &&
           (!number_option_present(if_speed) || write_u64_option(out, IF_SPEED, if_speed)) &&
           (!number_option_present(if_tsresol) || write_u8_option(out, IF_TSRESOL, if_tsresol)) &&
           (!filter_option_present(if_filter) || write_filter_option(out, if_filter)) &&
           write_text_option(out, IF_OS, if_os) &&
           write_text_option(out, IF_HARDWARE, if_hardware) &&
           write_block_end(out, option_sum, total_length);
}

// Unsigned 64-bit throughout: the 32-bit operands widen without sign extension, and the
// product and sum wrap modulo 2^64.
static uint64_t packet_timestamp(uint64_t seconds, uint32_t units_per_second, uint32_t fraction) {
    return seconds * static_cast<uint64_t>(units_per_second) + static_cast<uint64_t>(fraction);
}

static void put_packet_block_fixed(uint8_t *fixed, uint32_t total_length, uint32_t interface_id,
                                   uint64_t timestamp, uint32_t captured_length,
                                   uint32_t original_length) {
    put_u32(fixed, BLOCK_TYPE_EPB);
    put_u32(fixed + 4, total_length);
    put_u32(fixed + 8, interface_id);
    put_u32(fixed + 12, static_cast<uint32_t>(timestamp >> 32));
    put_u32(fixed + 16, static_cast<uint32_t>(timestamp));
    put_u32(fixed + 20, captured_length);
    put_u32(fixed + 24, original_length);
}

uint32_t pcapng_lay_out_packet_block(uint8_t *block, uint32_t interface_id, uint64_t timestamp,
                                     uint32_t captured_length, uint32_t original_length) {
    const uint32_t padding = padding_to_4(captured_length);
    const uint32_t total_length = block_total_length(EPB_FIXED_SIZE + captured_length + padding, 0);
    put_packet_block_fixed(block, total_length, interface_id, timestamp, captured_length,
                           original_length);
    uint8_t *end = block + EPB_FIXED_SIZE + captured_length;
    memset(end, 0, padding);
    put_u32(end + padding, total_length);
    return total_length;
}

// --- Pieces put into a block in memory; each returns where the next one goes ---

static uint8_t *put_option_header(uint8_t *at, uint16_t code, uint16_t length) {
    put_u16(at, code);
    put_u16(at + 2, length);
    return at + OPTION_HEADER_SIZE;
}

static uint8_t *put_u64_option(uint8_t *at, uint16_t code, uint64_t value) {
    put_u64(put_option_header(at, code, 8), value);
    return at + OPTION_HEADER_SIZE + 8;
}

// A time in the block timestamp's form: upper 32 bits first, then the lower 32 bits.
static uint8_t *put_timestamp_option(uint8_t *at, uint16_t code, uint64_t time) {
    uint8_t *value = put_option_header(at, code, 8);
    put_u32(value, static_cast<uint32_t>(time >> 32));
    put_u32(value + 4, static_cast<uint32_t>(time));
    return value + 8;
}

static uint8_t *put_text_option(uint8_t *at, uint16_t code, const char *text) {
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    uint8_t *value = put_option_header(at, code, static_cast<uint16_t>(length));
    memcpy(value, text, length);
    memset(value + length, 0, padding_to_4(length));
    return value + length + padding_to_4(length);
}

uint32_t pcapng_lay_out_dropped_packet_block(uint8_t *block, uint32_t interface_id,
                                             uint64_t timestamp, uint32_t captured_length,
                                             uint32_t original_length, uint64_t dropcount) {
    const uint32_t padding = padding_to_4(captured_length);
    const uint32_t packet_end = EPB_FIXED_SIZE + captured_length + padding;
    const uint32_t total_length = block_total_length(packet_end, option_size(true, 8));
    put_packet_block_fixed(block, total_length, interface_id, timestamp, captured_length,
                           original_length);
    memset(block + EPB_FIXED_SIZE + captured_length, 0, padding);
    uint8_t *end = put_u64_option(block + packet_end, EPB_DROPCOUNT, dropcount);
    put_option_header(end, OPT_ENDOFOPT, 0);
    put_u32(end + OPTION_HEADER_SIZE, total_length);
    return total_length;
}

// The same tests size the block and decide which options go into it.
static uint32_t statistics_option_sum(const pcapng_statistics *stats) {
    return text_option_size(stats->comment) +
           option_size(number_option_present(stats->starttime), 8) +
           option_size(number_option_present(stats->endtime), 8) +
           option_size(count_option_present(stats->ifrecv), 8) +
           option_size(count_option_present(stats->ifdrop), 8) +
           option_size(count_option_present(stats->filteraccept), 8) +
           option_size(count_option_present(stats->osdrop), 8);
}

static uint8_t *put_statistics_options(uint8_t *at, const pcapng_statistics *stats) {
    if (text_option_present(stats->comment))
        at = put_text_option(at, OPT_COMMENT, stats->comment);
    if (number_option_present(stats->starttime))
        at = put_timestamp_option(at, ISB_STARTTIME, stats->starttime);
    if (number_option_present(stats->endtime))
        at = put_timestamp_option(at, ISB_ENDTIME, stats->endtime);
    const struct {
        uint16_t code;
        uint64_t count;
    } counts[] = {{ISB_IFRECV, stats->ifrecv},
                  {ISB_IFDROP, stats->ifdrop},
                  {ISB_FILTERACCEPT, stats->filteraccept},
                  {ISB_OSDROP, stats->osdrop}};
    for (const auto &count : counts)
        if (count_option_present(count.count))
            at = put_u64_option(at, count.code, count.count);
    return at;
}

uint32_t pcapng_lay_out_statistics_block(uint8_t *block, uint32_t capacity,
                                         const pcapng_statistics *stats) {
    const uint32_t option_sum = statistics_option_sum(stats);
    const uint32_t total_length = block_total_length(ISB_FIXED_SIZE, option_sum);
    if (total_length > capacity)
        return 0;
    put_u32(block, BLOCK_TYPE_ISB);
    put_u32(block + 4, total_length);
    put_u32(block + 8, stats->interface_id);
    put_u32(block + 12, static_cast<uint32_t>(stats->timestamp >> 32));
    put_u32(block + 16, static_cast<uint32_t>(stats->timestamp));
    uint8_t *end = put_statistics_options(block + ISB_FIXED_SIZE, stats);
    if (option_sum != 0)
        end = put_option_header(end, OPT_ENDOFOPT, 0);
    put_u32(end, total_length);
    return total_length;
}

// The packet data's zero padding and the trailing Block Total Length in one write (4 to
// 7 bytes): the last piece of a block that has no options.
static bool write_padding_and_trailer(const block_output &out, uint32_t padding,
                                      uint32_t total_length) {
    uint8_t bytes[3 + TRAILER_SIZE] = {};
    put_u32(bytes + padding, total_length);
    return write_piece(out, bytes, padding + TRAILER_SIZE);
}

bool pcapng_write_enhanced_packet_block(FILE *stream, const char *comment, uint64_t seconds,
                                        uint32_t fraction, uint32_t captured_length,
                                        uint32_t original_length, uint32_t interface_id,
                                        uint32_t units_per_second, const uint8_t *packet_data,
                                        uint32_t epb_flags, uint64_t *byte_count, int *error_code) {
    const uint32_t option_sum =
        text_option_size(comment) + option_size(number_option_present(epb_flags), 4);
    const uint32_t padding = padding_to_4(captured_length);
    const uint32_t total_length =
        block_total_length(EPB_FIXED_SIZE + captured_length + padding, option_sum);
    const uint64_t timestamp = packet_timestamp(seconds, units_per_second, fraction);

    uint8_t fixed[EPB_FIXED_SIZE];
    put_packet_block_fixed(fixed, total_length, interface_id, timestamp, captured_length,
                           original_length);

    const block_output out = {stream, byte_count, error_code};
    if (!write_piece(out, fixed, sizeof fixed) || !write_piece(out, packet_data, captured_length)) {
        return false;
    }
    // The common case, one per received frame: three writes in all.
    if (option_sum == 0 && comment == nullptr) {
        return write_padding_and_trailer(out, padding, total_length);
    }
    return write_zeros(out, padding) && write_text_option(out, OPT_COMMENT, comment) &&
           (!number_option_present(epb_flags) || write_u32_option(out, EPB_FLAGS, epb_flags)) &&
           write_block_end(out, option_sum, total_length);
}

// Wall-clock time as an unsigned count of microseconds since the Unix epoch.
static uint64_t current_time_in_microseconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

bool pcapng_write_interface_statistics_block(FILE *stream, uint32_t interface_id,
                                             uint64_t *byte_count, const char *comment,
                                             uint64_t isb_starttime, uint64_t isb_endtime,
                                             uint64_t isb_ifrecv, uint64_t isb_ifdrop,
                                             int *error_code) {
    const uint32_t option_sum = text_option_size(comment) +
                                option_size(number_option_present(isb_starttime), 8) +
                                option_size(number_option_present(isb_endtime), 8) +
                                option_size(count_option_present(isb_ifrecv), 8) +
                                option_size(count_option_present(isb_ifdrop), 8);
    const uint32_t total_length = block_total_length(ISB_FIXED_SIZE, option_sum);
    const uint64_t timestamp = current_time_in_microseconds();

    uint8_t fixed[ISB_FIXED_SIZE];
    put_u32(fixed, BLOCK_TYPE_ISB);
    put_u32(fixed + 4, total_length);
    put_u32(fixed + 8, interface_id);
    put_u32(fixed + 12, static_cast<uint32_t>(timestamp >> 32));
    put_u32(fixed + 16, static_cast<uint32_t>(timestamp));

    const block_output out = {stream, byte_count, error_code};
    return write_piece(out, fixed, sizeof fixed) && write_text_option(out, OPT_COMMENT, comment) &&
           (!number_option_present(isb_starttime) ||
            write_timestamp_option(out, ISB_STARTTIME, isb_starttime)) &&
           (!number_option_present(isb_endtime) ||
            write_timestamp_option(out, ISB_ENDTIME, isb_endtime)) &&
           (!count_option_present(isb_ifrecv) || write_u64_option(out, ISB_IFRECV, isb_ifrecv)) &&
           (!count_option_present(isb_ifdrop) || write_u64_option(out, ISB_IFDROP, isb_ifdrop)) &&
           write_block_end(out, option_sum, total_length);
}
