// One received frame and its SocketCAN packet layout (LINKTYPE_CAN_SOCKETCAN).
#ifndef ORVANE_SOCKETCAN_PAYLOAD_H
#define ORVANE_SOCKETCAN_PAYLOAD_H

#include <stdint.h>

enum {
    LINKTYPE_CAN_SOCKETCAN = 227, // the pcap link type of SocketCAN frames
    CAN_MESSAGE_DATA_SIZE = 64,
    CLASSIC_PAYLOAD_SIZE = 16, // SocketCAN classic frame: id word, length, 3 bytes, 8 data
    CANFD_PAYLOAD_SIZE = 72,   // SocketCAN CAN FD frame: id word, length, flags, 2 bytes, 64 data
};

// One received frame, as the bus library reported it.
struct can_message {
    uint64_t time;  // receive time on pcapng's clock: ticks (ms or us) since 1970 UTC
    uint32_t id;    // low 32 bits of the identifier
    uint32_t dlc;   // data length in bytes as reported; may exceed the data that came
    uint32_t flags; // the library's frame flags (vornMSG_xxx, vornFDMSG_xxx)
    uint8_t data[CAN_MESSAGE_DATA_SIZE]; // the first dlc bytes (at most 64) are the data
};

// The CAN ID word of the SocketCAN header: the identifier with the extended, remote and
// error bits of the frame flags.
uint32_t socketcan_id_word(const can_message *message);

// Lays out `message` as a SocketCAN packet in `payload` and returns its length: 72 for a
// CAN FD frame, else 16. The ID word is big-endian; unused bytes are zero. A classic
// length of 9 to 15 is written as length 8 with the code in byte 7; any longer classic
// length as 8, a CAN FD length above 64 as 64. A classic error frame always has length 8
// and keeps the bytes reported; a remote request keeps its length but carries no data
// bytes. A CAN FD frame's flags byte has bit-rate switch (0x01) and error state indicator
// (0x02) from the frame's flags. Never copies beyond the data fields.
uint32_t build_socketcan_payload(const can_message *message, uint8_t payload[CANFD_PAYLOAD_SIZE]);

#endif
