// The reader of one candump log line: timestamp, interface, identifier and data.
#include "vornsim_candump.h"

#include "vorn.h"

#include <string.h>

namespace {

constexpr uint32_t candump_error_flag = 0x20000000; // in an 8-digit id: error frame
constexpr uint32_t candump_fd_brs = 0x1;            // in the CAN FD flags nibble: bit-rate switch
constexpr uint32_t candump_fd_esi = 0x2;            // ... error state indicator

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\0' || c == '\n' || c == '\r';
}

// A character after which no more data digits follow.
bool ends_data(char c) {
    return is_line_end(c) || is_blank(c) || c == '_' || c == '.';
}

const char *skip_blanks(const char *p) {
    while (is_blank(*p))
        p++;
    return p;
}

// Reads `count` digits (or, with count 0, one to `max` digits) into *value.
const char *read_decimal(const char *p, int count, int max, uint64_t *value) {
    int digits = 0;
    *value = 0;
    while (*p >= '0' && *p <= '9' && digits < max) {
        *value = *value * 10 + uint64_t(*p - '0');
        p++;
        digits++;
    }
    if (digits == 0 || (count && digits != count) || (*p >= '0' && *p <= '9'))
        return nullptr;
    return p;
}

// "(seconds.micros)" followed by blanks.
const char *parse_timestamp(const char *p, uint64_t *time_us, const char **reason) {
    uint64_t seconds, micros;
    *reason = "timestamp must look like (seconds.micros)";
    if (*p != '(')
        return nullptr;
    p = read_decimal(p + 1, 0, 12, &seconds);
    if (!p || *p != '.')
        return nullptr;
    p = read_decimal(p + 1, 6, 6, &micros);
    if (!p || *p != ')')
        return nullptr;
    *time_us = seconds * 1000000 + micros;
    return p + 1;
}

// The interface name: one word between blanks.
const char *skip_interface(const char *p, const char **reason) {
    *reason = "missing interface name";
    if (!is_blank(*p))
        return nullptr;
    p = skip_blanks(p);
    if (is_line_end(*p))
        return nullptr;
    while (!is_blank(*p) && !is_line_end(*p))
        p++;
    *reason = "missing frame after the interface name";
    if (!is_blank(*p))
        return nullptr;
    p = skip_blanks(p);
    return is_line_end(*p) ? nullptr : p;
}

// "123" or "12345678" up to the '#'; sets id and the extended / error flags.
const char *parse_identifier(const char *p, vornsim_frame *f, const char **reason) {
    uint32_t value = 0;
    int digits = 0;
    for (; *p != '#'; p++, digits++) {
        *reason = is_line_end(*p) || is_blank(*p) ? "missing '#' after the identifier"
                                                  : "bad hex digit in identifier";
        if (hex_value(*p) < 0)
            return nullptr;
        value = (value << 4) | uint32_t(hex_value(*p));
    }
    *reason = "identifier must have 3 or 8 hex digits";
    if (digits != 3 && digits != 8)
        return nullptr;
    *reason = digits == 3 ? "standard identifier above 7FF" : "extended identifier above 1FFFFFFF";
    if (value > (digits == 3 ? 0x7ffu : 0x3fffffffu))
        return nullptr;
    if (digits == 8)
        f->flags = (value & candump_error_flag) ? vornMSG_ERROR_FRAME : vornMSG_EXT;
    f->id = int64_t(value & 0x1fffffffu);
    return p + 1;
}

// Hex byte pairs, optionally separated by '.', up to the end or a '_'.
const char *parse_data(const char *p, uint32_t max, vornsim_frame *f, const char **reason) {
    uint32_t count = 0;
    for (; !is_line_end(*p) && !is_blank(*p) && *p != '_'; p++) {
        if (*p == '.' && count > 0)
            continue;
        int high = hex_value(p[0]);
        int low = high < 0 ? -1 : hex_value(p[1]);
        *reason = high >= 0 && ends_data(p[1]) ? "odd number of hex digits in data"
                                               : "bad hex digit in data";
        if (high < 0 || low < 0)
            return nullptr;
        *reason = "more data bytes than the frame can hold";
        if (count == max)
            return nullptr;
        f->data[count++] = uint8_t(high << 4 | low);
        p++;
    }
    f->dlc = count;
    return p;
}

// After "R": an optional length digit 0..8.
const char *parse_remote(const char *p, vornsim_frame *f, const char **reason) {
    f->flags |= vornMSG_RTR;
    f->dlc = 0;
    if (*p >= '0' && *p <= '9') {
        f->dlc = uint32_t(*p - '0');
        p++;
    }
    *reason = "remote request length must be one digit 0..8";
    if (f->dlc > 8 || (*p >= '0' && *p <= '9'))
        return nullptr;
    *reason = "an error frame cannot be a remote request";
    return (f->flags & vornMSG_ERROR_FRAME) ? nullptr : p;
}

bool valid_fd_length(uint32_t length) {
    for (uint8_t valid : vornsim_fd_lengths)
        if (valid == length)
            return true;
    return false;
}

// After "##": the flags nibble and up to 64 bytes of a valid CAN FD length.
const char *parse_fd(const char *p, vornsim_frame *f, const char **reason) {
    *reason = "an error frame cannot be CAN FD";
    if (f->flags & vornMSG_ERROR_FRAME)
        return nullptr;
    *reason = "missing or bad CAN FD flags digit";
    int fd_flags = hex_value(*p);
    if (fd_flags < 0)
        return nullptr;
    f->flags |= vornFDMSG_FDF | ((fd_flags & candump_fd_brs) ? vornFDMSG_BRS : 0) |
                ((fd_flags & candump_fd_esi) ? vornFDMSG_ESI : 0);
    p = parse_data(p + 1, 64, f, reason);
    if (p && !valid_fd_length(f->dlc)) {
        *reason = "not a valid CAN FD data length";
        return nullptr;
    }
    return p;
}

// After 8 classic data bytes: "_9" .. "_F" gives the length code.
const char *parse_length_code(const char *p, vornsim_frame *f, const char **reason) {
    *reason = "length code suffix needs exactly 8 data bytes";
    if (f->dlc != 8)
        return nullptr;
    int code = hex_value(p[1]);
    *reason = "length code suffix must be _9 to _F";
    if (code < 9)
        return nullptr;
    f->dlc = uint32_t(code);
    return p + 2;
}

const char *parse_frame(const char *p, vornsim_frame *f, const char **reason) {
    p = parse_identifier(p, f, reason);
    if (!p)
        return nullptr;
    if (*p == '#')
        return parse_fd(p + 1, f, reason);
    if (*p == 'R')
        return parse_remote(p + 1, f, reason);
    p = parse_data(p, 8, f, reason);
    if (p && *p == '_')
        p = parse_length_code(p, f, reason);
    return p;
}

// After the frame: candump -x -l (can-utils 2020.11 and later) ends a line with the
// direction, " R" received or " T" sent, which canplayer ignores, and so does the replay:
// a read never says which way a frame went.
const char *skip_direction(const char *p) {
    if (is_blank(*p)) {
        const char *field = skip_blanks(p);
        if ((*field == 'R' || *field == 'T') && (is_blank(field[1]) || is_line_end(field[1])))
            return field + 1;
    }
    return p;
}

} // namespace

bool vornsim_candump_blank(const char *line) {
    return is_line_end(*skip_blanks(line));
}

const char *vornsim_parse_candump_line(const char *line, vornsim_candump_line *out) {
    const char *reason = nullptr;
    *out = {};
    const char *p = parse_timestamp(line, &out->time_us, &reason);
    if (p)
        p = skip_interface(p, &reason);
    if (p)
        p = parse_frame(p, &out->frame, &reason);
    if (!p)
        return reason;
    p = skip_blanks(skip_direction(p));
    return is_line_end(*p) ? nullptr : "unexpected text after the frame";
}
