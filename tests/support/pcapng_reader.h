// Test-side pcapng reader: a byte string split into blocks, and their framing checked.
//
// It splits a whole capture stream or one block, independently of the program's writer.
//
// Host byte order only, as the program writes it. Checked for every block: at least 12
// bytes left for Block Type and both lengths; Block Total Length at least 12, a multiple
// of 4, within the data, and equal at both ends. For the four known block types also: the
// fixed part fits; an SHB's byte-order magic is 0x1A2B3C4D; an EPB's packet data fits and
// its padding is zero; every option fits, its padding is zero, the list ends with
// opt_endofopt and nothing follows it. Blocks of other types keep their body undecoded.
#ifndef ORVANE_TESTS_PCAPNG_READER_H
#define ORVANE_TESTS_PCAPNG_READER_H

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PCAPNG_SHB = 0x0A0D0D0A; // Section Header Block
constexpr uint32_t PCAPNG_IDB = 1;          // Interface Description Block
constexpr uint32_t PCAPNG_ISB = 5;          // Interface Statistics Block
constexpr uint32_t PCAPNG_EPB = 6;          // Enhanced Packet Block

struct pcapng_option {
    uint16_t code = 0;
    std::string value; // the option's value bytes, without padding
};

// One block. Only the fields of the block's own type are filled; the rest stay 0.
struct pcapng_block {
    size_t offset = 0; // where the block starts in the input
    uint32_t type = 0;
    uint32_t total_length = 0;
    std::string body; // everything between the leading and the trailing Block Total Length

    // Section Header Block.
    uint32_t byte_order_magic = 0;
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
    int64_t section_length = 0;

    // Interface Description Block.
    uint16_t link_type = 0;
    uint16_t reserved = 0;
    uint32_t snap_length = 0;

    // Enhanced Packet Block (interface_id and the timestamp also for the statistics block).
    uint32_t interface_id = 0;
    uint32_t timestamp_high = 0;
    uint32_t timestamp_low = 0;
    uint32_t captured_length = 0;
    uint32_t original_length = 0;
    std::string packet_data; // captured_length bytes, without padding

    std::vector<pcapng_option> options; // in stream order, opt_endofopt not included
    bool has_end_of_options = false;    // the option list was closed by opt_endofopt

    uint64_t timestamp() const {
        return (uint64_t{timestamp_high} << 32) | timestamp_low;
    }
};

// Reads every block of `bytes`. On the first broken block it stops, sets `*error` to a
// message that names the block's offset, the bad value and the rule it broke, and returns
// the blocks before it; on success `*error` is empty. `error` must not be null.
std::vector<pcapng_block> read_pcapng_blocks(const std::string &bytes, std::string *error);

// The options of `block` with code `code`, in stream order (normally zero or one).
std::vector<std::string> pcapng_option_values(const pcapng_block &block, uint16_t code);

// The value of the time option `code` (isb_starttime 2, isb_endtime 3) of `block`, upper
// half first; 0 when it has none.
uint64_t pcapng_time_option(const pcapng_block &block, uint16_t code);

// The option codes of `block` in stream order.
std::vector<uint16_t> pcapng_option_codes(const pcapng_block &block);

#endif
