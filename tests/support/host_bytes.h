// Expected byte strings spelled field by field, in host order as the program writes pcapng.
//
// A test's expected stream thus reads like the documented layout.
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

// The blocks a capture writes, spelled field by field.

// Section Header Block of version 1.0, section length unknown, whose one option is
// shb_userappl `application`.
inline std::string section_header_block(const std::string &application) {
    const size_t padding = (4 - application.size() % 4) % 4;
    const uint32_t length = static_cast<uint32_t>(28 + 4 + application.size() + padding + 4);
    return u32(0x0a0d0d0a) + u32(length) + u32(0x1a2b3c4d) + u16(1) + u16(0) + u64(~0ull) + u16(4) +
           u16(static_cast<uint16_t>(application.size())) + application + zeros(padding) +
           zeros(4) + u32(length);
}

// Interface Description Block of SocketCAN (227), snap length 0, whose one option is
// if_tsresol 3 (milliseconds).
inline std::string socketcan_interface_block() {
    return u32(1) + u32(32) + u16(227) + u16(0) + u32(0) + u16(9) + u16(1) + u8(3) + zeros(3) +
           zeros(4) + u32(32);
}

// Enhanced Packet Block of interface 0 without options, stamped `timestamp`, around a
// payload of whole 4-byte words.
inline std::string packet_block(uint64_t timestamp, const std::string &payload) {
    const uint32_t size = static_cast<uint32_t>(payload.size());
    return u32(6) + u32(32 + size) + u32(0) + u32(static_cast<uint32_t>(timestamp >> 32)) +
           u32(static_cast<uint32_t>(timestamp)) + u32(size) + u32(size) + payload + u32(32 + size);
}

// A text option of code `code`: header, text, zero padding to a multiple of 4.
inline std::string text_option(uint16_t code, const std::string &text) {
    return u16(code) + u16(static_cast<uint16_t>(text.size())) + text +
           zeros((4 - text.size() % 4) % 4);
}

// A time option in the block timestamp's form: upper half first.
inline std::string time_option(uint16_t code, uint64_t time) {
    return u16(code) + u16(8) + u32(static_cast<uint32_t>(time >> 32)) +
           u32(static_cast<uint32_t>(time));
}

inline std::string count_option(uint16_t code, uint64_t count) {
    return u16(code) + u16(8) + u64(count);
}

// What the Interface Statistics Block that closes a capture says.
struct closing_counts {
    uint64_t start = 0, end = 0; // isb_starttime, isb_endtime (the block's timestamp)
    uint64_t received = 0, accepted = 0, dropped = 0;
    bool ifdrop_left_out = false; // frames were lost: isb_ifdrop is not known
    std::string comment = "Frames were lost 0 times.";
};

// The Interface Statistics Block of interface 0 that closes a capture's stream.
inline std::string closing_statistics_block(const closing_counts &c) {
    std::string options = text_option(1, c.comment) + time_option(2, c.start) +
                          time_option(3, c.end) + count_option(4, c.received);
    if (!c.ifdrop_left_out)
        options += count_option(5, 0);
    options += count_option(6, c.accepted) + count_option(7, c.dropped) + zeros(4);
    const uint32_t length = static_cast<uint32_t>(24 + options.size());
    return u32(5) + u32(length) + u32(0) + u32(static_cast<uint32_t>(c.end >> 32)) +
           u32(static_cast<uint32_t>(c.end)) + options + u32(length);
}

// Bytes as lower-case hex pairs, separated by `separator`: "80 00 01 23" by default,
// "80000123" with "".
inline std::string hex(const std::string &bytes, const char *separator = " ") {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty())
            text += separator;
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The bytes 0, 1, 2, ... `length` - 1.
inline std::string ramp(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

#endif
