// Received frames for unit tests, spelled as identifier, flags, length and data.
#ifndef ORVANE_TESTS_CAN_FRAMES_H
#define ORVANE_TESTS_CAN_FRAMES_H

#include "socketcan_payload.h"

#include <cstdint>
#include <cstring>
#include <string>

// A frame received at time 0 whose data starts with `data`; every other byte of the record
// is `fill`, so that a byte taken from beyond the frame's data shows.
inline can_message frame(uint32_t id, uint32_t flags, uint32_t dlc, const std::string &data = "",
                         uint8_t fill = 0) {
    can_message m;
    memset(&m, fill, sizeof m);
    m.time = 0;
    m.id = id;
    m.flags = flags;
    m.dlc = dlc;
    memcpy(m.data, data.data(), data.size());
    return m;
}

#endif
