// Opening and configuring one bus channel for a capture, and putting it on the bus.
#ifndef ORVANE_CHANNEL_H
#define ORVANE_CHANNEL_H

#include "bus/vorn.h"

#include <stdint.h>

struct cmdline;

// Receive times tick in 10^-d s, d being the record's timestamp_resolution: the channel
// sets the library's timer scale so, and the capture stamps its packets in the same unit,
// saying so in the interface block (if_tsresol). A capture's times are then those of the
// library, shifted.
enum {
    TIMESTAMP_RESOLUTION_MS = 3, // one tick a millisecond: the default
    TIMESTAMP_RESOLUTION_US = 6, // one tick a microsecond, the library's finest
};

// The lowest number of time quanta per bit that the time-quanta timing accepts: one
// sync quantum and at least three more ("needs to be greater than 3").
enum { MIN_TIME_QUANTA = 4 };

// Opens `channel` (classic, or CAN FD when cmd->canfd), applies the bit timing the record
// asks for, empties both queues, sets silent mode when asked and sets the receive-time tick
// to 10^-cmd->timestamp_resolution s: the channel is then ready to go on the bus
// (put_channel_on_bus). Returns the handle (0 or more), or -1 after logging why. The CAN FD
// time-quanta timing may rewrite cmd->prop_data_advanced (to 0) and
// cmd->prescaler_data_advanced (to the arbitration prescaler). A channel that was opened
// and then failed is closed again before -1 is returned.
vornHandle init_ctrl(int32_t channel, cmdline *cmd);

// Puts the channel that init_ctrl prepared on the bus, reads its description and logs
// that it is open. Returns 0, or 1 after logging why and closing the channel.
int put_channel_on_bus(int32_t channel, vornHandle handle);

#endif
