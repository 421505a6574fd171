// Bus statistics: a frame's bits as ISO 11898-1 lays them out, and the seconds of bus time.
#include "bus_statistics.h"

#include "bus/vorn.h"
#include "channel_facts.h"
#include "cmdline.h"
#include "socketcan_payload.h"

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

// The register is kept shifted left by one, as a 16-bit CRC with the polynomial shifted
// alike, so that four bytes go in with four independent lookups ("slicing by four"):
// table k holds the register after a byte followed by k - 1 zero bytes.
static const uint32_t CRC15_SHIFTED = CRC15_POLYNOMIAL << 1;

static constexpr std::array<std::array<uint16_t, 256>, 4> make_crc15_tables() {
    std::array<std::array<uint16_t, 256>, 4> tables{};
    for (uint32_t byte = 0; byte < 256; byte++) {
        uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x8000u) ? ((crc << 1) ^ CRC15_SHIFTED) : (crc << 1);
        tables[0][byte] = static_cast<uint16_t>(crc);
    }
    for (int k = 1; k < 4; k++)
        for (uint32_t byte = 0; byte < 256; byte++) {
            const uint32_t previous = tables[k - 1][byte];
            tables[k][byte] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    return tables;
}

static constexpr std::array<std::array<uint16_t, 256>, 4> crc15_tables = make_crc15_tables();

uint16_t can_crc15(const uint8_t *bits, uint32_t bit_count) {
    uint32_t crc = 0; // shifted left by one
    uint32_t index = 0;
    for (; index + 32 <= bit_count; index += 32) {
        const uint8_t *four = bits + index / 8;
        crc = crc15_tables[3][(crc >> 8) ^ four[0]] ^ crc15_tables[2][(crc & 0xffu) ^ four[1]] ^
              crc15_tables[1][four[2]] ^ crc15_tables[0][four[3]];
    }
    for (; index + 8 <= bit_count; index += 8)
        crc = ((crc << 8) ^ crc15_tables[0][(crc >> 8) ^ bits[index / 8]]) & 0xffffu;
    crc >>= 1;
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
// equal bits in a row end with it (1 to 4), as (value << 2) | (run - 1).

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

// Runs the stuff table over the bytes [first, end), going on from the table row `row`.
// Returns the stuff bits; leaves the last row in *row.
static uint32_t stuff_bytes(const uint8_t *bits, uint32_t first, uint32_t end, uint32_t *row) {
    uint32_t stuffed = 0;
    for (uint32_t byte = first; byte < end; byte++) {
        const uint32_t entry = stuff_table[*row | bits[byte]];
        *row = entry & 0x700u;
        stuffed += entry & 3u;
    }
    return stuffed;
}

// Where the bytes can be cut, so that the pieces go through the table side by side: at a
// byte whose first bit differs from the byte before's last bit, when that byte's last 4
// bits are not all equal (so no stuff bit follows its last bit). The state there is known
// whatever came before: the last bit's value, and a run that the next bit ends. Returns
// the first such byte in [from, to), or 0 when there is none.
static uint32_t find_cut(const uint8_t *bits, uint32_t from, uint32_t to) {
    for (uint32_t cut = from > 1 ? from : 1; cut < to; cut++) {
        const uint32_t before = bits[cut - 1];
        const uint32_t low = before & 0xfu;
        if (low != 0 && low != 0xfu && (before & 1u) != (bits[cut] >> 7))
            return cut;
    }
    return 0;
}

// The leading bits before the start of frame, which only put the data on a byte boundary,
// alternate and end with a 1: from STUFF_START they make no stuff bit and leave the state
// of an idle (recessive) bus.
static const uint8_t STUFF_START = 0; // a value of 0, a run of 1

static void neutralise_lead(uint8_t *bits, uint32_t lead) {
    bits[0] = static_cast<uint8_t>(bits[0] | (0x55u & ((1u << lead) - 1)) << (8 - lead));
}

enum {
    CHAINS = 4,       // pieces of a long frame counted side by side
    CHAIN_BYTES = 12, // the shortest piece worth a chain of its own
};

// The stuff bits of the bytes [0, end), lead included, from STUFF_START; the state after
// them in *state. A long frame is cut into up to CHAINS pieces whose chains of lookups run
// side by side: each lookup needs the one before it.
static uint32_t count_stuff_bits(const uint8_t *bits, uint32_t end, uint8_t *state) {
    uint32_t starts[CHAINS + 1] = {0};
    uint32_t rows[CHAINS] = {uint32_t{STUFF_START} << 8};
    uint32_t pieces = 1;
    const uint32_t chains = end / CHAIN_BYTES < CHAINS ? end / CHAIN_BYTES : uint32_t{CHAINS};
    for (uint32_t k = 1; k < chains; k++) {
        const uint32_t from = end * k / chains;
        const uint32_t cut = find_cut(bits, from, from + CHAIN_BYTES / 2);
        if (cut == 0)
            continue;
        starts[pieces] = cut;
        rows[pieces] = (bits[cut - 1] & 1u) << 10; // that bit's value, a run of 1
        pieces++;
    }
    starts[pieces] = end;
    uint32_t longest = 0;
    for (uint32_t k = 0; k < pieces; k++)
        longest = starts[k + 1] - starts[k] > longest ? starts[k + 1] - starts[k] : longest;
    uint32_t stuffed = 0;
    for (uint32_t i = 0; i < longest; i++)
        for (uint32_t k = 0; k < pieces; k++) {
            if (starts[k] + i >= starts[k + 1])
                continue;
            const uint32_t entry = stuff_table[rows[k] | bits[starts[k] + i]];
            rows[k] = entry & 0x700u;
            stuffed += entry & 3u;
        }
    *state = static_cast<uint8_t>(rows[pieces - 1] >> 8);
    return stuffed;
}

// The stuff bits of bits [0, to) bit by bit after the whole bytes before it: for a cut that
// falls inside a byte.
static uint32_t count_stuff_bits_to(const uint8_t *bits, uint32_t to) {
    uint32_t row = uint32_t{STUFF_START} << 8;
    uint32_t stuffed = stuff_bytes(bits, 0, to / 8, &row);
    uint8_t state = static_cast<uint8_t>(row >> 8);
    for (uint32_t index = to / 8 * 8; index < to; index++)
        state = stuff_step(state, bit_at(bits, index), &stuffed);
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
    // The CRC delimiter (recessive) fills the CRC's last byte: a stuff bit counted after it
    // (the state then holds a 0) is none.
    put_head(bits + crc_at, uint64_t{can_crc15(bits, 8 * crc_at)} << 1 | 1u, 2);
    neutralise_lead(bits, lead);
    uint8_t state = 0;
    uint32_t stuffed = count_stuff_bits(bits, crc_at + 2, &state);
    if ((state >> 2) == 0)
        stuffed--;
    const uint32_t end = 8 * crc_at + CRC15_BITS;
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
// IDE, identifier B, RRS, FDF, res, BRS, ESI (6 bytes). ESI is recessive from an error
// passive sender.
static uint64_t fd_head(uint32_t id, bool extended, bool switched, bool passive,
                        uint32_t length_code) {
    const uint64_t tail = uint64_t{1} << 7 | uint64_t{switched ? 1u : 0u} << 5 |
                          uint64_t{passive ? 1u : 0u} << 4 | length_code;
    if (!extended)
        return uint64_t{id & 0x7ffu} << 10 | tail;
    return uint64_t{(id >> 18) & 0x7ffu} << 29 | uint64_t{3} << 27 | uint64_t{id & 0x3ffffu} << 9 |
           tail;
}

static frame_bits fd_frame_bits(const can_message *message) {
    const bool extended = (message->flags & vornMSG_EXT) != 0;
    const bool switched = (message->flags & vornFDMSG_BRS) != 0;
    const bool passive = (message->flags & vornFDMSG_ESI) != 0;
    const uint32_t length_code = fd_length_code(message->dlc);
    const uint32_t data_bytes = fd_lengths[length_code];
    const uint32_t head_bytes = extended ? 6 : 3;
    const uint32_t lead = extended ? 7 : 2;
    const uint32_t switch_end = extended ? 43 : 19; // the data phase starts after the BRS bit
    uint8_t bits[BIT_STRING_SIZE];
    put_head(bits, fd_head(message->id, extended, switched, passive, length_code), head_bytes);
    memcpy(bits + head_bytes, message->data, data_bytes);
    const uint32_t end = 8 * (head_bytes + data_bytes);
    neutralise_lead(bits, lead);
    uint8_t state = 0;
    uint32_t stuffed = count_stuff_bits(bits, head_bytes + data_bytes, &state);
    // A stuff bit due after the last data bit gives way to the first fixed stuff bit: the
    // state then holds the other value than that bit.
    if ((state >> 2) != bit_at(bits, end - 1))
        stuffed--;
    const uint32_t head_stuffed = switched ? count_stuff_bits_to(bits, switch_end) : 0;
    const uint32_t tail_stuffed = stuffed - head_stuffed;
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
