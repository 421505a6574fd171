// Test-side pcapng reader: blocks, their options and the rule a malformed stream breaks.
#include "support/pcapng_reader.h"

#include <cstring>

namespace {

// Turns a byte string into a list of blocks and stops at the first rule the stream breaks. Each
// block passes through three steps in a fixed order: its framing, the fixed fields of its type,
// then its options, with each step relying on the bounds the one before has checked. A block of a
// type the reader does not decode gets the framing check only. Failure travels up through
// `*error`, so an empty string there tells a complete parse from one cut short. The lookup
// functions at the end work on the decoded options alone.
constexpr size_t MIN_BLOCK_LENGTH = 12; // type, leading and trailing length
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t OPT_ENDOFOPT = 0;

// Copies through memcpy because `offset` need not be aligned for T. There is no bounds check and
// no byte swapping: the caller must have made sure that `offset + sizeof(T)` lies within `bytes`.
template <typename T>
T get(const std::string &bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Rounds up to whole 4-byte words: 5 becomes 8, while 0 and 8 stay as they are.
size_t padded_to_4(size_t length) {
    return (length + 3) / 4 * 4;
}

// A count of 0 gives true, so data that needs no padding passes. The range must lie within
// `bytes`.
bool all_zero(const std::string &bytes, size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[offset + i] != '\0') {
            return false;
        }
    }
    return true;
}

std::string at(const pcapng_block &block) {
    return "block at offset " + std::to_string(block.offset) + ": ";
}

// Size of the fixed part of the body (after the leading length) of a known block type,
// or 0 when the type is not one this reader decodes.
size_t fixed_body_size(uint32_t type) {
    switch (type) {
    // Magic 4, versions 2 + 2 and section length 8 make 16.
    case PCAPNG_SHB:
        return 16;
    case PCAPNG_IDB:
        return 8;
    case PCAPNG_EPB:
        return 20;
    case PCAPNG_ISB:
        return 12;
    default:
        return 0;
    }
}

// The Enhanced Packet Block's fields and packet data; returns the offset of its options.
size_t decode_packet(pcapng_block &block, size_t fixed, std::string *error) {
    const std::string &body = block.body;
    block.interface_id = get<uint32_t>(body, 0);
    block.timestamp_high = get<uint32_t>(body, 4);
    block.timestamp_low = get<uint32_t>(body, 8);
    block.captured_length = get<uint32_t>(body, 12);
    block.original_length = get<uint32_t>(body, 16);
    // With 5 captured bytes the data takes 8, so the options start at 20 + 8 = 28.
    const size_t data_end = fixed + padded_to_4(block.captured_length);
    // Must come before the padding check, which indexes the body unchecked.
    if (data_end > body.size()) {
        *error = at(block) + "captured length " + std::to_string(block.captured_length) +
                 " runs past the block's total length " + std::to_string(block.total_length);
        return std::string::npos;
    }
    block.packet_data = body.substr(fixed, block.captured_length);
    // For 5 captured bytes the padding is body bytes 25 to 27.
    const size_t padding_start = fixed + block.captured_length;
    if (!all_zero(body, padding_start, data_end - padding_start)) {
        *error = at(block) + "packet data padding is not zero";
        return std::string::npos;
    }
    return data_end;
}

// Decodes the fixed fields; returns the offset in the body where the options start, or
// std::string::npos with `*error` set.
size_t decode_fixed_part(pcapng_block &block, std::string *error) {
    const std::string &body = block.body;
    const size_t fixed = fixed_body_size(block.type);
    // Keeps every fixed-offset read below within the body.
    if (body.size() < fixed) {
        *error = at(block) + "total length " + std::to_string(block.total_length) +
                 " leaves no room for the fixed part of " + std::to_string(fixed) + " bytes";
        return std::string::npos;
    }
    switch (block.type) {
    case PCAPNG_SHB:
        block.byte_order_magic = get<uint32_t>(body, 0);
        block.major_version = get<uint16_t>(body, 4);
        block.minor_version = get<uint16_t>(body, 6);
        block.section_length = get<int64_t>(body, 8);
        // Values are read in host order only, so a magic stored in the opposite order shows up as
        // 0x4D3C2B1A and is refused.
        if (block.byte_order_magic != BYTE_ORDER_MAGIC) {
            *error = at(block) + "byte-order magic " + std::to_string(block.byte_order_magic) +
                     " is not 0x1A2B3C4D in host order";
            return std::string::npos;
        }
        return fixed;
    case PCAPNG_IDB:
        block.link_type = get<uint16_t>(body, 0);
        block.reserved = get<uint16_t>(body, 2);
        block.snap_length = get<uint32_t>(body, 4);
        return fixed;
    case PCAPNG_ISB:
        block.interface_id = get<uint32_t>(body, 0);
        block.timestamp_high = get<uint32_t>(body, 4);
        block.timestamp_low = get<uint32_t>(body, 8);
        return fixed;
    // The caller passes only types with a nonzero fixed size, so nothing but a packet block is
    // left here.
    default: // PCAPNG_EPB
        return decode_packet(block, fixed, error);
    }
}

// Reads the option list from `offset` to the end of the body.
bool decode_options(pcapng_block &block, size_t offset, std::string *error) {
    const std::string &body = block.body;
    // A body that ends right after the fixed part skips the loop and counts as a valid block
    // without options.
    while (offset < body.size()) {
        if (body.size() - offset < 4) {
            *error = at(block) + std::to_string(body.size() - offset) +
                     " bytes left where an option header of 4 bytes belongs";
            return false;
        }
        pcapng_option option;
        option.code = get<uint16_t>(body, offset);
        const size_t length = get<uint16_t>(body, offset + 2);
        const size_t value_start = offset + 4;
        // The length field excludes padding: a value of 5 bytes at offset 12 has its header at 8
        // and ends, padded, at 20.
        const size_t value_end = value_start + padded_to_4(length);
        if (value_end > body.size()) {
            *error = at(block) + "option " + std::to_string(option.code) + " of length " +
                     std::to_string(length) + " runs past the end of the block";
            return false;
        }
        if (!all_zero(body, value_start + length, value_end - value_start - length)) {
            *error =
                at(block) + "padding of option " + std::to_string(option.code) + " is not zero";
            return false;
        }
        // The terminator is not stored in `options`; only `has_end_of_options` records it.
        if (option.code == OPT_ENDOFOPT) {
            if (length != 0 || value_end != body.size()) {
                *error = at(block) + "opt_endofopt has length " + std::to_string(length) +
                         " or is not the last option";
                return false;
            }
            block.has_end_of_options = true;
            return true;
        }
        option.value = body.substr(value_start, length);
        block.options.push_back(option);
        offset = value_end;
    }
    // The body ran out without a terminator, which is accepted only when no option was read.
    if (!block.options.empty()) {
        *error = at(block) + "option list does not end with opt_endofopt";
        return false;
    }
    return true;
}

// Checks the framing of the block at `offset` and fills type, lengths and body.
bool frame_block(const std::string &bytes, pcapng_block &block, std::string *error) {
    // Cannot wrap, since the caller's loop runs only while the offset is below the size.
    const size_t left = bytes.size() - block.offset;
    if (left < MIN_BLOCK_LENGTH) {
        *error = at(block) + "truncated: " + std::to_string(left) +
                 " bytes left, a block needs at least 12";
        return false;
    }
    block.type = get<uint32_t>(bytes, block.offset);
    block.total_length = get<uint32_t>(bytes, block.offset + 4);
    const std::string length = "total length " + std::to_string(block.total_length);
    // The minimum of 12 keeps the body length below from wrapping and makes the caller's offset
    // advance with each block.
    if (block.total_length < MIN_BLOCK_LENGTH || block.total_length % 4 != 0) {
        *error = at(block) + length + " is below 12 or not a multiple of 4";
        return false;
    }
    // Checked before the trailer is read, because the trailer's position comes from this length.
    if (block.total_length > left) {
        *error = at(block) + length + " runs past the end of the data (" + std::to_string(left) +
                 " bytes left): truncated";
        return false;
    }
    const size_t end = block.offset + block.total_length;
    const uint32_t trailing = get<uint32_t>(bytes, end - 4);
    if (trailing != block.total_length) {
        *error = at(block) + length + " in header and " + std::to_string(trailing) +
                 " in trailer differ";
        return false;
    }
    // The body leaves out type and both lengths: a total length of 32 gives the 20 bytes from
    // offset 8 to 27 of the block.
    block.body = bytes.substr(block.offset + 8, block.total_length - MIN_BLOCK_LENGTH);
    return true;
}

} // namespace

// Returns the blocks completed before any failure; the failing block itself is left out. `error`
// must not be null and is cleared first, so a message from an earlier call cannot pass for a new
// one. Empty input gives no blocks and no error.
std::vector<pcapng_block> read_pcapng_blocks(const std::string &bytes, std::string *error) {
    std::vector<pcapng_block> blocks;
    error->clear();
    size_t offset = 0;
    while (offset < bytes.size()) {
        pcapng_block block;
        block.offset = offset;
        if (!frame_block(bytes, block, error)) {
            return blocks;
        }
        // Zero marks a type that is not decoded; such a block is still listed, with its raw body.
        if (fixed_body_size(block.type) != 0) {
            const size_t options_start = decode_fixed_part(block, error);
            if (options_start == std::string::npos ||
                !decode_options(block, options_start, error)) {
                return blocks;
            }
        }
        offset += block.total_length;
        blocks.push_back(block);
    }
    return blocks;
}

// Values keep their order in the block, and a repeated option yields one entry per occurrence. An
// absent code gives an empty list.
std::vector<std::string> pcapng_option_values(const pcapng_block &block, uint16_t code) {
    std::vector<std::string> values;
    for (const pcapng_option &option : block.options) {
        if (option.code == code) {
            values.push_back(option.value);
        }
    }
    return values;
}

// Codes come in stream order with repeats kept, so a test can compare the exact sequence. The
// end-of-options code does not appear.
std::vector<uint16_t> pcapng_option_codes(const pcapng_block &block) {
    std::vector<uint16_t> codes;
    for (const pcapng_option &option : block.options) {
        codes.push_back(option.code);
    }
    return codes;
}

// Joins two host-order 32-bit halves, upper half first: halves 1 and 2 give 4294967298. The first
// value of exactly 8 bytes wins. A result of 0 means either no such value or a stored time of 0;
// pcapng_option_values() tells these apart.
uint64_t pcapng_time_option(const pcapng_block &block, uint16_t code) {
    for (const std::string &value : pcapng_option_values(block, code)) {
        if (value.size() != 8)
            continue;
        uint32_t high, low;
        memcpy(&high, value.data(), 4);
        memcpy(&low, value.data() + 4, 4);
        return (uint64_t{high} << 32) | low;
    }
    return 0;
}
