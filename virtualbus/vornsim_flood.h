// Flood traffic of the virtual bus: frame k of a flood is a pure function of k and its kind.
//
// So a test which captured a flood can compute every frame it should have seen (and spot a lost,
// doubled or reordered one). Header only, C++, no other dependency; the virtual bus itself delivers
// exactly these frames.
//
// Flag bits are those of vornReadWait: 0x1 remote request, 0x4 extended identifier,
// 0x20 error frame, 0x10000 CAN FD frame, 0x20000 bit-rate switch.
#ifndef VORNSIM_FLOOD_H
#define VORNSIM_FLOOD_H

#include <stdint.h>

// What a read of the virtual bus delivers, besides the receive time.
struct vornsim_frame {
    int64_t id;       // 11- or 29-bit identifier (0 for an error frame of a flood)
    uint32_t flags;   // vornReadWait flag bits
    uint32_t dlc;     // length as reported: bytes, or the requested length of a remote frame
    uint8_t data[64]; // the frame's bytes; every byte past them is 0
};

enum vornsim_flood_kind {
    vornsim_flood_mix = 0,     // every frame shape in turn, k % 8 picks the shape
    vornsim_flood_classic = 1, // classic data frames with 8 bytes (16-byte packets)
    vornsim_flood_fd = 2,      // CAN FD frames with 64 bytes (72-byte packets)
};

// The sixteen CAN FD data lengths, indexed by length code.
inline constexpr uint8_t vornsim_fd_lengths[16] = {0, 1,  2,  3,  4,  5,  6,  7,
                                                   8, 12, 16, 20, 24, 32, 48, 64};

// Data of flood frame k: bytes 0-7 hold k in little-endian order (so a test can read the
// frame number back from any frame of 8 bytes or more), byte i >= 8 holds (k + i) & 0xff.
// Only the first `len` bytes are set; the rest stay 0.
inline void vornsim_flood_data(uint64_t k, uint32_t len, uint8_t *data) {
    for (uint32_t i = 0; i < len && i < 64; i++)
        data[i] = i < 8 ? uint8_t(k >> (8 * i)) : uint8_t(k + i);
}

// Mix shapes, by k % 8 (n = k / 8):
//   0 classic standard data, id k & 0x7ff, n % 9 bytes
//   1 classic extended data, id k & 0x1fffffff, n % 9 bytes
//   2 classic standard remote request, id k & 0x7ff, dlc n % 9, no data
//   3 classic extended remote request, id k & 0x1fffffff, dlc n % 9, no data
//   4 error frame, id 0, 8 bytes
//   5 CAN FD standard without bit-rate switch, vornsim_fd_lengths[n % 16] bytes
//   6 CAN FD standard with bit-rate switch, vornsim_fd_lengths[n % 16] bytes
//   7 CAN FD extended with bit-rate switch, vornsim_fd_lengths[n % 16] bytes
inline vornsim_frame vornsim_flood_mix_frame(uint64_t k) {
    static constexpr uint32_t shape_flags[8] = {0x0,  0x4,     0x1,     0x5,
                                                0x20, 0x10000, 0x30000, 0x30004};
    vornsim_frame f = {};
    const uint32_t shape = uint32_t(k % 8);
    const uint64_t n = k / 8;
    f.flags = shape_flags[shape];
    f.id = int64_t((f.flags & 0x4) ? (k & 0x1fffffff) : (k & 0x7ff));
    if (shape == 4)
        f.id = 0;
    if (shape < 4)
        f.dlc = uint32_t(n % 9);
    else
        f.dlc = shape == 4 ? 8 : vornsim_fd_lengths[n % 16];
    if (!(f.flags & 0x1))
        vornsim_flood_data(k, f.dlc, f.data);
    return f;
}

// Frame k of a flood of the given kind.
//   classic: id k & 0x7ff, flags 0, 8 bytes
//   fd:      id k & 0x7ff, flags 0x10000, plus 0x20000 when k is even, 64 bytes
inline vornsim_frame vornsim_flood_frame(uint64_t k, vornsim_flood_kind kind) {
    if (kind == vornsim_flood_mix)
        return vornsim_flood_mix_frame(k);
    vornsim_frame f = {};
    f.id = int64_t(k & 0x7ff);
    if (kind == vornsim_flood_fd) {
        f.flags = (k % 2 == 0) ? 0x30000u : 0x10000u;
        f.dlc = 64;
    } else {
        f.dlc = 8;
    }
    vornsim_flood_data(k, f.dlc, f.data);
    return f;
}

#endif
