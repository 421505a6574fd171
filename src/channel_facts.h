// What the bus library tells about a channel: its card, description, capabilities, bit rate.
//
// The channel count, a channel's card, description and capabilities, and the bit rate of a preset:
// every query the discovery answers, the channel set-up and the capture's interface block make
// about a channel goes through here; each reader clears its outputs first, so a failed query leaves
// zeros and empty texts, and texts are always NUL-terminated within their buffers.
#ifndef ORVANE_CHANNEL_FACTS_H
#define ORVANE_CHANNEL_FACTS_H

#include "bus/vorn.h"

#include <stdint.h>

enum {
    CHANNEL_TEXT_SIZE = 256, // the library's texts: at most 255 bytes and a NUL
    ERROR_TEXT_SIZE = 256,   // ... and its text for a status
};

// The library's own text for `status` (vornGetErrorText), NUL-terminated within the buffer
// whatever the library did.
void read_error_text(vornStatus status, char text[ERROR_TEXT_SIZE]);

// Reports a failed bus-library status: for a non-zero `status`, logs
// "<label>: failed, stat=<status> (<the library's text>)" at `level` and returns 1.
// Returns 0 for status 0 and logs nothing.
int check(const char *label, vornStatus status, int level);

// The number of channels; 0 when the query fails, which is logged at ERROR.
int32_t read_channel_count(void);

// What the interface list shows of a channel.
struct channel_identity {
    int32_t number_on_card;
    int64_t serial; // the card's serial number
    char description[CHANNEL_TEXT_SIZE];
};

// Reads the channel's number on its card, its card's serial number and its description,
// in this order; each failed query is logged at ERROR and leaves its value cleared.
void read_channel_identity(int32_t channel, channel_identity *identity);

// Reads the channel's description into `description`; logs nothing. Returns the status.
vornStatus read_channel_description(int32_t channel, char description[CHANNEL_TEXT_SIZE]);

// What the capture's interface block tells of the channel's card.
struct channel_card {
    int32_t card_type;
    char manufacturer[CHANNEL_TEXT_SIZE];
    vornStatus status; // the card type query's when it failed, else the manufacturer's
};

// Reads the card type and the manufacturer, both always; logs nothing.
void read_channel_card(int32_t channel, channel_card *card);

// Turns the preset `*rate` (vornBITRATE_xxx or vornFD_BITRATE_xxx) into bits per second in
// place; logs nothing. Returns the status; `*rate` may be left as it was on failure.
vornStatus translate_preset_bitrate(int64_t *rate);

// Non-zero when `channel` can run CAN FD. A failed query is logged and counts as no.
int has_canfd_cap(int32_t channel);

// 1 when `channel` takes bus parameters in time quanta (vornSetBusParamsFdTq), else 0. A
// failed query is logged and counts as no.
int support_tq_struct(int32_t channel);

#endif
