// Expected byte strings spelled field by field, in host order as the program writes
// pcapng, so that a test's expected stream reads like the documented layout.
#ifndef ORVANE_TESTS_HOST_BYTES_H
#define ORVANE_TESTS_HOST_BYTES_H

#include <cstdint>
#include <string>

inline std::string u8(uint8_t value) {
    return std::string(1, static_cast<char>(value));
}

template <typename T>
std::string host_bytes(T value) {
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

inline std::string u16(uint16_t value) {
    return host_bytes(value);
}

inline std::string u32(uint32_t value) {
    return host_bytes(value);
}

inline std::string u64(uint64_t value) {
    return host_bytes(value);
}

inline std::string zeros(size_t count) {
    return std::string(count, '\0');
}

// A text of `length` bytes, none of them NUL.
inline std::string text_of(size_t length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

#endif
