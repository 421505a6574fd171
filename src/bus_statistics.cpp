#include "bus_statistics.h"

#include "bus/vorn.h"
#include "capture.h"
#include "channel_facts.h"
#include "cmdline.h"

#include <array>
#include <stdio.h>
#include <string.h>

enum {
    BIT_STRING_SIZE = 72, // the longest stuffed region: 6 head bytes and 64 bytes of CAN FD
    CLASSIC_TRAILER_BITS = 3 + 7 + 3, // CRC delimiter, ACK slot, ACK delimiter; EOF; IFS
    ERROR_FRAME_BITS = 6 + 8 + 3,     // error flag, error delimiter, interframe space
    CRC15_BITS = 15,
    STUFF_COUNT_BITS = 4,
    SHORT_FD_DATA = 16, // up to this many bytes CAN FD uses CRC-17, beyond CRC-21
    CRC17_BITS = 17,
    CRC21_BITS = 21,
    CRC17_FIXED_STUFF_BITS = 6, // one before the stuff count, then one after every 4 bits
    CRC21_FIXED_STUFF_BITS = 7,
    CLASSIC_DATA_MAX = 8,
    LENGTH_CODE_MAX = 15,
    STUFF_RUN = 5, // equal bits in a row after which a stuff bit follows
};

static const uint16_t CRC15_POLYNOMIAL = 0x4599; // x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1
static const uint64_t NS_PER_SECOND = 1000000000u;
// A second of bus time counts as over once the host's clock is this far past its end: a
// frame is read a little after it was received.
static const uint64_t SECOND_SLACK_NS = 50000000u;

// The CAN FD data lengths, by length code.
static const uint8_t fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// --- Bits ---

// A frame's stuffed region is laid out in a byte buffer, most significant bit of each byte
// first, behind a few leading zeros that put the data on a byte boundary.

// The low `count` bytes of `word`, most significant first.
static void put_head(uint8_t *bytes, uint64_t word, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(word >> (8 * (count - 1 - i)));
}

static uint32_t bit_at(const uint8_t *bytes, uint32_t index) {
    return (bytes[index / 8] >> (7 - index % 8)) & 1u;
}

// --- CRC-15 ---

static constexpr std::array<uint16_t, 256> make_crc15_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; byte++) {
        uint32_t crc = byte << 7;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x4000u) ? ((crc << 1) ^ CRC15_POLYNOMIAL) : (crc << 1);
        table[byte] = static_cast<uint16_t>(crc & 0x7fffu);
    }
    return table;
}

static constexpr std::array<uint16_t, 256> crc15_table = make_crc15_table();

uint16_t can_crc15(const uint8_t *bits, uint32_t bit_count) {
    uint32_t crc = 0;
    uint32_t index = 0;
    for (; index + 8 <= bit_count; index += 8)
        crc = (crc15_table[((crc >> 7) ^ bits[index / 8]) & 0xffu] ^ (crc << 8)) & 0x7fffu;
    for (; index < bit_count; index++) {
        uint32_t bit = (bits[index / 8] >> (7 - index % 8)) & 1u;
        uint32_t top = (crc >> 14) & 1u;
        crc = (crc << 1) & 0x7fffu;
        if (top != bit)
            crc ^= CRC15_POLYNOMIAL;
    }
    return static_cast<uint16_t>(crc);
}

// --- Stuff bits ---

// The stuffing state: the value of the last bit sent (stuff bits included) and how many
// equal bits in a row end with it (1 to 4), as (value << 2) | (run - 1). The bus is idle
// (recessive, 1) before the start of frame.
static const uint8_t STUFF_IDLE = 1u << 2;

static constexpr uint8_t stuff_step(uint8_t state, uint32_t bit, uint32_t *stuffed) {
    const uint32_t value = state >> 2;
    const uint32_t run = (state & 3u) + 1;
    if (bit != value)
        return static_cast<uint8_t>(bit << 2);
    if (run + 1 == STUFF_RUN) { // a stuff bit of the other value follows and starts a run
        ++*stuffed;
        return static_cast<uint8_t>((bit ^ 1u) << 2);
    }
    return static_cast<uint8_t>(value << 2 | run);
}

// For each state and byte: where the next state's row starts (state × 256, bits 8 to 10) and
// the stuff bits the byte's 8 bits produced (bits 0 and 1): the next lookup needs no
// arithmetic but an OR, so that the chain of lookups along a frame stays short.
static constexpr std::array<uint16_t, 8 * 256> make_stuff_table() {
    std::array<uint16_t, 8 * 256> table{};
    for (uint32_t state = 0; state < 8; state++)
        for (uint32_t byte = 0; byte < 256; byte++) {
            uint32_t stuffed = 0;
            uint8_t next = static_cast<uint8_t>(state);
            for (int bit = 7; bit >= 0; bit--)
                next = stuff_step(next, (byte >> bit) & 1u, &stuffed);
            table[state * 256 + byte] = static_cast<uint16_t>(next << 8 | stuffed);
        }
    return table;
}

static constexpr std::array<uint16_t, 8 * 256> stuff_table = make_stuff_table();

// The stuff bits of bits [from, to), going on from *state.
static uint32_t count_stuff_bits(const uint8_t *bits, uint32_t from, uint32_t to, uint8_t *state) {
    uint32_t stuffed = 0;
    uint32_t index = from;
    for (; index < to && index % 8 != 0; index++)
        *state = stuff_step(*state, bit_at(bits, index), &stuffed);
    uint32_t row = uint32_t{*state} << 8;
    for (; index + 8 <= to; index += 8) {
        const uint32_t entry = stuff_table[row | bits[index / 8]];
        row = entry & 0x700u;
        stuffed += entry & 3u;
    }
    *state = static_cast<uint8_t>(row >> 8);
    for (; index < to; index++)
        *state = stuff_step(*state, bit_at(bits, index), &stuffed);
    return stuffed;
}

// --- Frames ---

static uint32_t smaller(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// The head of a classic frame up to the length code: 5 leading zeros, SOF, identifier,
// RTR, IDE, r0 (3 bytes); extended: 1 leading zero, SOF, identifier A, SRR, IDE,
// identifier B, RTR, r1, r0 (5 bytes). SRR and IDE are recessive.
static uint64_t classic_head(uint32_t id, bool extended, bool remote, uint32_t length_code) {
    const uint64_t rtr = remote ? 1 : 0;
    if (!extended)
        return uint64_t{id & 0x7ffu} << 7 | rtr << 6 | length_code;
    return uint64_t{(id >> 18) & 0x7ffu} << 27 | uint64_t{3} << 25 | uint64_t{id & 0x3ffffu} << 7 |
           rtr << 6 | length_code;
}

static frame_bits classic_frame_bits(const can_message *message) {
    const bool extended = (message->flags & vornMSG_EXT) != 0;
    const bool remote = (message->flags & vornMSG_RTR) != 0;
    const uint32_t length_code = smaller(message->dlc, LENGTH_CODE_MAX);
    const uint32_t data_bytes = remote ? 0 : smaller(length_code, CLASSIC_DATA_MAX);
    // The leading zeros change neither the CRC (its register starts at 0) nor the stuff
    // bits (counted from the start of frame).
    const uint32_t head_bytes = extended ? 5 : 3;
    const uint32_t lead = extended ? 1 : 5;
    uint8_t bits[BIT_STRING_SIZE];
    put_head(bits, classic_head(message->id, extended, remote, length_code), head_bytes);
    memcpy(bits + head_bytes, message->data, data_bytes);
    const uint32_t crc_at = head_bytes + data_bytes;
    put_head(bits + crc_at, uint64_t{can_crc15(bits, 8 * crc_at)} << 1, 2);
    const uint32_t end = 8 * crc_at + CRC15_BITS;
    uint8_t state = STUFF_IDLE;
    const uint32_t stuffed = count_stuff_bits(bits, lead, end, &state);
    return {end - lead + stuffed + CLASSIC_TRAILER_BITS, 0};
}

static uint32_t fd_length_code(uint32_t length) {
    uint32_t code = 0;
    while (code < LENGTH_CODE_MAX && fd_lengths[code] < length)
        code++;
    return code;
}

// The head of a CAN FD frame up to the length code: 2 leading zeros, SOF, identifier, RRS,
// IDE, FDF, res, BRS, ESI (3 bytes); extended: 7 leading zeros, SOF, identifier A, SRR,
// IDE, identifier B, RRS, FDF, res, BRS, ESI (6 bytes). ESI is sent as error active.
static uint64_t fd_head(uint32_t id, bool extended, bool switched, uint32_t length_code) {
    const uint64_t tail = uint64_t{1} << 7 | uint64_t{switched ? 1u : 0u} << 5 | length_code;
    if (!extended)
        return uint64_t{id & 0x7ffu} << 10 | tail;
    return uint64_t{(id >> 18) & 0x7ffu} << 29 | uint64_t{3} << 27 | uint64_t{id & 0x3ffffu} << 9 |
           tail;
}

static frame_bits fd_frame_bits(const can_message *message) {
    const bool extended = (message->flags & vornMSG_EXT) != 0;
    const bool switched = (message->flags & vornFDMSG_BRS) != 0;
    const uint32_t length_code = fd_length_code(message->dlc);
    const uint32_t data_bytes = fd_lengths[length_code];
    const uint32_t head_bytes = extended ? 6 : 3;
    const uint32_t lead = extended ? 7 : 2;
    const uint32_t switch_end = extended ? 43 : 19; // the data phase starts after the BRS bit
    uint8_t bits[BIT_STRING_SIZE];
    put_head(bits, fd_head(message->id, extended, switched, length_code), head_bytes);
    memcpy(bits + head_bytes, message->data, data_bytes);
    const uint32_t end = 8 * (head_bytes + data_bytes);
    uint8_t state = STUFF_IDLE;
    uint32_t head_stuffed = count_stuff_bits(bits, lead, switch_end, &state);
    uint32_t tail_stuffed = count_stuff_bits(bits, switch_end, end, &state);
    // A stuff bit due after the last data bit gives way to the first fixed stuff bit: the
    // state then holds the other value than that bit.
    if ((state >> 2) != bit_at(bits, end - 1))
        tail_stuffed--;
    const uint32_t crc_field =
        STUFF_COUNT_BITS + (data_bytes <= SHORT_FD_DATA ? CRC17_BITS + CRC17_FIXED_STUFF_BITS
                                                        : CRC21_BITS + CRC21_FIXED_STUFF_BITS);
    const uint32_t head = switch_end - lead + head_stuffed;
    const uint32_t tail = end - switch_end + tail_stuffed + crc_field;
    if (switched)
        return {head + CLASSIC_TRAILER_BITS, tail};
    return {head + tail + CLASSIC_TRAILER_BITS, 0};
}

frame_bits count_frame_bits(const can_message *message) {
    if (message->flags & vornMSG_ERROR_FRAME)
        return {ERROR_FRAME_BITS, 0};
    if (message->flags & vornFDMSG_FDF)
        return fd_frame_bits(message);
    return classic_frame_bits(message);
}

// --- Bit rates ---

static uint64_t translated_rate(int64_t preset) {
    int64_t rate = preset;
    if (translate_preset_bitrate(&rate) != vornOK || rate <= 0)
        return 0;
    return static_cast<uint64_t>(rate);
}

void read_bus_bit_rates(const cmdline *cmd, bus_bit_rates *rates) {
    rates->nominal = 0;
    rates->data = 0;
    if (cmd->canfd && cmd->advanced_bus_conf_canfd)
        return;
    if (cmd->canfd) {
        rates->nominal = translated_rate(cmd->bitrate_arbitration_phase);
        rates->data = translated_rate(cmd->bitrate_data_phase);
        return;
    }
    rates->nominal = cmd->advanced_bus_conf ? cmd->bitrate_advanced : translated_rate(cmd->bitrate);
    rates->data = rates->nominal;
}

// --- Seconds of bus time ---

void start_bus_statistics(bus_statistics *stats, const bus_bit_rates *rates, uint64_t tick_ns) {
    memset(stats, 0, sizeof *stats);
    stats->rates = *rates;
    stats->tick_ns = tick_ns;
}

// Moves on to the second that holds receive time `receive_ns`.
static void close_seconds_before(bus_statistics *stats, uint64_t receive_ns) {
    if (receive_ns < stats->second_start + NS_PER_SECOND)
        return;
    const uint64_t seconds = (receive_ns - stats->second_start) / NS_PER_SECOND;
    stats->error_frames += stats->current.error_frames;
    stats->last = seconds == 1 ? stats->current : bus_second{};
    stats->current = bus_second{};
    stats->second_start += seconds * NS_PER_SECOND;
    stats->seconds_closed++;
}

void count_bus_frame(bus_statistics *stats, const can_message *message) {
    const uint64_t receive_ns = message->time * stats->tick_ns;
    if (!stats->started) {
        stats->started = true;
        stats->second_start = receive_ns;
    }
    stats->latest = receive_ns;
    stats->latest_placed = false;
    close_seconds_before(stats, receive_ns);
    const frame_bits bits = count_frame_bits(message);
    stats->current.nominal_bits += bits.nominal;
    stats->current.data_bits += bits.data;
    stats->current.frames++;
    if (message->flags & vornMSG_ERROR_FRAME)
        stats->current.error_frames++;
}

void close_bus_seconds(bus_statistics *stats, uint64_t host_ns) {
    if (!stats->started)
        return;
    if (!stats->latest_placed) {
        stats->host_offset = host_ns - stats->latest;
        stats->latest_placed = true;
    }
    if (host_ns - stats->host_offset < SECOND_SLACK_NS)
        return;
    close_seconds_before(stats, host_ns - stats->host_offset - SECOND_SLACK_NS);
}

void reset_bus_statistics(bus_statistics *stats) {
    stats->error_frames = 0;
}

int64_t bus_load_per_mille(const bus_second *second, const bus_bit_rates *rates) {
    if (rates->nominal == 0 || (second->data_bits > 0 && rates->data == 0))
        return -1;
    // Nanoseconds on the bus, out of the second's 10^9.
    uint64_t busy_ns = second->nominal_bits * NS_PER_SECOND / rates->nominal;
    if (second->data_bits > 0)
        busy_ns += second->data_bits * NS_PER_SECOND / rates->data;
    return static_cast<int64_t>((busy_ns + 500000u) / 1000000u);
}

void format_bus_figures(const bus_statistics *stats, char text[BUS_FIGURES_SIZE]) {
    const int64_t load = bus_load_per_mille(&stats->last, &stats->rates);
    char load_text[32];
    if (load < 0)
        snprintf(load_text, sizeof load_text, "Load ? (bit rate unknown)");
    else
        snprintf(load_text, sizeof load_text, "Load %lld.%lld %%",
                 static_cast<long long>(load / 10), static_cast<long long>(load % 10));
    snprintf(text, BUS_FIGURES_SIZE, "%s | %u frames/s | error frames %u/s, %llu in all", load_text,
             stats->last.frames, stats->last.error_frames,
             static_cast<unsigned long long>(stats->error_frames));
}
