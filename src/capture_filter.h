// Capture filters: which received frames a capture writes, in candump's filter syntax.
//
// A filter is a comma-separated list of elements; every number is 1 to 8 hexadecimal
// digits:
//   <can_id>:<can_mask>  a data frame matches when  word & can_mask == can_id & can_mask
//   <can_id>~<can_mask>  a data frame matches when  word & can_mask != can_id & can_mask
//   #<error_mask>        error frames whose error class bits meet the mask pass
//   j or J               join: a data frame must match every id element, not just one
// `word` is the frame's SocketCAN CAN ID word as the capture writes it: the identifier in
// bits 0-28, bit 31 extended, bit 30 remote request, bit 29 error frame. A can_id of
// exactly 8 digits names an extended identifier and gets bit 31 added; a mask never tests
// bit 29. So 123:7FF matches identifier 0x123 also as an extended or remote frame,
// 123:C00007FF only the standard data frame 0x123, 12345678:DFFFFFFF only the extended
// data frame 0x12345678.
//
// Data frames (CAN FD ones too) pass when they match any id element (every one, with j);
// without id elements the filter 0:0 holds, which every data frame matches. Error frames
// never meet the id elements: one passes when its class bits (word & 0x1FFFFFFF) share a
// bit with the error mask; one without class bits passes when the error mask is not 0, so
// that #FFFFFFFF passes every error frame. Without # no error frame passes. The empty
// filter passes every frame. So 0~0,#FFFFFFFF passes only error frames, and #FFFFFFFF
// every frame.
#ifndef ORVANE_CAPTURE_FILTER_H
#define ORVANE_CAPTURE_FILTER_H

#include <stdint.h>

enum {
    CAPTURE_FILTER_TEXT_MAX = 255,   // bytes, as every text of the command line
    CAPTURE_FILTER_ID_ELEMENTS = 64, // an id element and its comma take at least 4 bytes
    CAPTURE_FILTER_REASON_SIZE = 384,
};

// One <can_id>:<can_mask> or <can_id>~<can_mask> element.
struct id_filter {
    uint32_t can_id;   // already masked with can_mask, so a match is one comparison
    uint32_t can_mask; // bit 29, the error-frame bit, always clear
    int32_t inverse;   // 1 for ~: matches when the masked words differ
};

// A compiled filter: fixed size, nothing to free.
struct capture_filter {
    int32_t join;        // 1: a data frame must match every id element
    uint32_t error_mask; // error classes that pass (bits 0-28); 0: no error frame passes
    uint32_t id_count;   // 1 to 64: the id elements, or the one default 0:0
    id_filter ids[CAPTURE_FILTER_ID_ELEMENTS];
};

// How the filter is written, for the line that refuses one.
extern const char capture_filter_syntax[];

// Why a filter longer than CAPTURE_FILTER_TEXT_MAX bytes is refused.
extern const char capture_filter_too_long[];

// Compiles the NUL-terminated `text` into *filter. Returns 0, or 1 when the text is longer
// than 255 bytes or an element is not exactly one of the forms above; then `reason` holds
// one line without line end that names the element (counted from 1) and what is wrong
// with it, e.g. `in element 2 the can_mask "7FG" is not 1 to 8 hexadecimal digits`, and
// *filter is unspecified. Control characters of the text show as '?' in the reason.
int compile_capture_filter(const char *text, capture_filter *filter,
                           char reason[CAPTURE_FILTER_REASON_SIZE]);

// Returns true when a frame with the SocketCAN CAN ID word `id_word` passes `filter`.
bool capture_filter_passes(const capture_filter *filter, uint32_t id_word);

#endif
