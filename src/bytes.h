// Tiny serialisers that put one field at a time into a byte buffer.
//
// A layout on the wire thus never depends on how the compiler pads a struct.
//
// Each writes exactly sizeof(value) bytes at `dst`, which must have room for them; none
// checks bounds or returns anything.
#ifndef ORVANE_BYTES_H
#define ORVANE_BYTES_H

#include <cstdint>
#include <cstring>

// Host byte order: pcapng fields, whose order a reader learns from the byte-order magic.
inline void put_u16(uint8_t *dst, uint16_t value) {
    std::memcpy(dst, &value, sizeof value);
}

inline void put_u32(uint8_t *dst, uint32_t value) {
    std::memcpy(dst, &value, sizeof value);
}

inline void put_u64(uint8_t *dst, uint64_t value) {
    std::memcpy(dst, &value, sizeof value);
}

// Big-endian (network order) whatever the host: the SocketCAN CAN ID word.
inline void put_be32(uint8_t *dst, uint32_t value) {
    dst[0] = static_cast<uint8_t>(value >> 24);
    dst[1] = static_cast<uint8_t>(value >> 16);
    dst[2] = static_cast<uint8_t>(value >> 8);
    dst[3] = static_cast<uint8_t>(value);
}

#endif
