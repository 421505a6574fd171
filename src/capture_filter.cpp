// Capture filters: the compiler of a filter text, and the verdict on each frame's ID word.
#include "capture_filter.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

// Bits of the SocketCAN CAN ID word.
static const uint32_t EXTENDED_FLAG = 0x80000000u;    // 29-bit identifier
static const uint32_t ERROR_FRAME_FLAG = 0x20000000u; // error frame; never tested by a mask
static const uint32_t ERROR_CLASS_BITS = 0x1fffffffu; // an error frame's classes

enum {
    MAX_HEX_DIGITS = 8,
    EXTENDED_ID_DIGITS = 8, // a can_id written with 8 digits is an extended identifier
};

// An id element takes at least 3 bytes ("0:0") and a comma, so 255 bytes hold at most 64.
static_assert((CAPTURE_FILTER_TEXT_MAX + 1) / 4 <= CAPTURE_FILTER_ID_ELEMENTS,
              "a filter text of the longest length must fit the id elements");

const char capture_filter_syntax[] =
    "Syntax: comma-separated <can_id>:<can_mask>, <can_id>~<can_mask>, #<error_mask> or j "
    "(join), in hexadecimal; an 8-digit can_id is extended. Example: 123:7FF,#FFFFFFFF";

const char capture_filter_too_long[] = "the filter is longer than 255 bytes";

// A piece of the filter text; not NUL-terminated.
struct text_span {
    const char *start;
    size_t length;
};

static int hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

// Reads exactly 1 to 8 hexadecimal digits: no sign, prefix, blank or anything else.
static bool read_hex(text_span digits, uint32_t *value) {
    if (digits.length < 1 || digits.length > MAX_HEX_DIGITS)
        return false;
    uint32_t number = 0;
    for (size_t i = 0; i < digits.length; i++) {
        int digit = hex_digit_value(digits.start[i]);
        if (digit < 0)
            return false;
        number = (number << 4) | static_cast<uint32_t>(digit);
    }
    *value = number;
    return true;
}

// The span as a text for the reason, control characters as '?': Wireshark shows the
// first line of the answer, so the reason must stay one line.
static void copy_printable(text_span span, char shown[CAPTURE_FILTER_TEXT_MAX + 1]) {
    size_t length = span.length;
    if (length > CAPTURE_FILTER_TEXT_MAX)
        length = CAPTURE_FILTER_TEXT_MAX;
    for (size_t i = 0; i < length; i++) {
        unsigned char byte = static_cast<unsigned char>(span.start[i]);
        shown[i] = byte < 0x20 || byte == 0x7f ? '?' : span.start[i];
    }
    shown[length] = '\0';
}

static int refuse_number(int element, const char *name, text_span digits, char *reason) {
    char shown[CAPTURE_FILTER_TEXT_MAX + 1];
    copy_printable(digits, shown);
    snprintf(reason, CAPTURE_FILTER_REASON_SIZE,
             "in element %d the %s \"%s\" is not 1 to 8 hexadecimal digits", element, name, shown);
    return 1;
}

static int refuse_element(int element, text_span text, char *reason) {
    if (text.length == 0) {
        snprintf(reason, CAPTURE_FILTER_REASON_SIZE, "element %d is empty", element);
        return 1;
    }
    char shown[CAPTURE_FILTER_TEXT_MAX + 1];
    copy_printable(text, shown);
    snprintf(reason, CAPTURE_FILTER_REASON_SIZE, "element %d \"%s\" is not a filter element",
             element, shown);
    return 1;
}

// <can_id>:<can_mask> or <can_id>~<can_mask>, split at `separator`.
static int compile_id_element(text_span text, size_t separator, int element, capture_filter *filter,
                              char *reason) {
    text_span id_digits = {text.start, separator};
    text_span mask_digits = {text.start + separator + 1, text.length - separator - 1};
    uint32_t can_id = 0;
    uint32_t can_mask = 0;
    if (!read_hex(id_digits, &can_id))
        return refuse_number(element, "can_id", id_digits, reason);
    if (!read_hex(mask_digits, &can_mask))
        return refuse_number(element, "can_mask", mask_digits, reason);
    if (id_digits.length == EXTENDED_ID_DIGITS)
        can_id |= EXTENDED_FLAG;
    can_mask &= ~ERROR_FRAME_FLAG;
    id_filter &id = filter->ids[filter->id_count++];
    id.can_id = can_id & can_mask;
    id.can_mask = can_mask;
    id.inverse = text.start[separator] == '~' ? 1 : 0;
    return 0;
}

// Several # elements add up: an error frame passes when any of them selects its class.
static int compile_element(text_span text, int element, capture_filter *filter, char *reason) {
    if (text.length == 1 && (text.start[0] == 'j' || text.start[0] == 'J')) {
        filter->join = 1;
        return 0;
    }
    if (text.length > 0 && text.start[0] == '#') {
        text_span digits = {text.start + 1, text.length - 1};
        uint32_t error_mask = 0;
        if (!read_hex(digits, &error_mask))
            return refuse_number(element, "error_mask", digits, reason);
        filter->error_mask |= error_mask & ERROR_CLASS_BITS;
        return 0;
    }
    size_t separator = 0;
    while (separator < text.length && text.start[separator] != ':' && text.start[separator] != '~')
        separator++;
    if (separator == text.length)
        return refuse_element(element, text, reason);
    return compile_id_element(text, separator, element, filter, reason);
}

// Without an id element every data frame passes, as the filter 0:0 says.
static void add_default_id_filter(capture_filter *filter) {
    filter->ids[0] = id_filter{0, 0, 0};
    filter->id_count = 1;
}

int compile_capture_filter(const char *text, capture_filter *filter,
                           char reason[CAPTURE_FILTER_REASON_SIZE]) {
    *filter = capture_filter{};
    size_t length = strnlen(text, CAPTURE_FILTER_TEXT_MAX + 1);
    if (length > CAPTURE_FILTER_TEXT_MAX) {
        snprintf(reason, CAPTURE_FILTER_REASON_SIZE, "%s", capture_filter_too_long);
        return 1;
    }
    if (length == 0) { // no filter: every data frame and every error frame
        add_default_id_filter(filter);
        filter->error_mask = ERROR_CLASS_BITS;
        return 0;
    }
    const char *start = text;
    for (int element = 1;; element++) {
        size_t element_length = strcspn(start, ",");
        if (compile_element({start, element_length}, element, filter, reason) != 0)
            return 1;
        if (start[element_length] == '\0')
            break;
        start += element_length + 1;
    }
    if (filter->id_count == 0)
        add_default_id_filter(filter);
    return 0;
}

static bool id_filter_matches(const id_filter *id, uint32_t id_word) {
    bool equal = (id_word & id->can_mask) == id->can_id;
    return id->inverse ? !equal : equal;
}

// The bus library may report an error frame without any class bit; such a frame passes
// whenever error frames are asked for at all.
static bool error_frame_passes(const capture_filter *filter, uint32_t id_word) {
    uint32_t classes = id_word & ERROR_CLASS_BITS;
    if (classes == 0)
        return filter->error_mask != 0;
    return (classes & filter->error_mask) != 0;
}

bool capture_filter_passes(const capture_filter *filter, uint32_t id_word) {
    if (id_word & ERROR_FRAME_FLAG)
        return error_frame_passes(filter, id_word);
    for (uint32_t i = 0; i < filter->id_count; i++) {
        bool matches = id_filter_matches(&filter->ids[i], id_word);
        if (filter->join && !matches)
            return false;
        if (!filter->join && matches)
            return true;
    }
    return filter->join != 0;
}
