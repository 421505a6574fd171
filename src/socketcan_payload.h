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

// Error frames in Linux's terms (include/uapi/linux/can/error.h): the class bits of the CAN
// ID word, beside the error-frame flag, and the bytes that tell the detail.
enum {
    CAN_ERR_CRTL = 0x4,        // class: controller problems, detail in data[1]
    CAN_ERR_PROT = 0x8,        // class: protocol violation, type in data[2], location in data[3]
    CAN_ERR_TRX = 0x10,        // class: transceiver status, in data[4]
    CAN_ERR_BUSOFF = 0x40,     // class: bus off
    CAN_ERR_BUSERROR = 0x80,   // class: bus error
    CAN_ERR_RESTARTED = 0x100, // class: the controller is on the bus again after bus off
    CAN_ERR_CNT = 0x200,       // class: error counters in data[6] (transmit), data[7] (receive)
    CAN_ERR_FRAME_LENGTH = 8,  // every error frame carries 8 bytes
    CAN_ERR_CRTL_DATA = 1,     // the byte of a controller problem
    CAN_ERR_CRTL_RX_OVERFLOW = 0x01, // in it: the receive queue overflowed, frames were lost
    CAN_ERR_PROT_TYPE_DATA = 2,
    CAN_ERR_PROT_LOCATION_DATA = 3,
    CAN_ERR_TRX_DATA = 4,
    CAN_ERR_TX_COUNTER_DATA = 6,
    CAN_ERR_RX_COUNTER_DATA = 7,
};

// The error frame that marks frames lost just before a frame received at `time`, as Linux
// reports a full receive queue: class controller problems, data[1] receive overflow.
void build_overflow_error_frame(uint64_t time, can_message *frame);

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
