// The SocketCAN packet of a received frame: its ID word and its classic or CAN FD layout.
#include "socketcan_payload.h"

#include "bus/vorn.h"
#include "bytes.h"

#include <string.h>

// Offsets and sizes of the packet.
enum {
    PAYLOAD_ID_WORD = 0,  // 4 bytes, big-endian
    PAYLOAD_LENGTH = 4,   // data length in bytes
    PAYLOAD_FD_FLAGS = 5, // CAN FD only
    PAYLOAD_LEN8_DLC = 7, // classic only: a length code of 9 to 15 when the length is 8
    PAYLOAD_DATA = 8,
    CLASSIC_DATA_SIZE = 8,
    CANFD_DATA_SIZE = 64,
    CLASSIC_MAX_LENGTH_CODE = 15,
};

static const uint32_t SOCKETCAN_ID_MASK = 0x1fffffffu;  // 29-bit identifier
static const uint32_t SOCKETCAN_EFF_FLAG = 0x80000000u; // extended (29-bit) identifier
static const uint32_t SOCKETCAN_RTR_FLAG = 0x40000000u; // remote request
static const uint32_t SOCKETCAN_ERR_FLAG = 0x20000000u; // error frame
static const uint8_t CANFD_BRS = 0x01;                  // bit-rate switch
static const uint8_t CANFD_ESI = 0x02;                  // error state indicator: sender passive
static const uint8_t CANFD_FDF = 0x04;                  // marks the packet as CAN FD

// The identifier keeps its 29 bits: bits 29 to 31 of the word are SocketCAN's flags, and an
// identifier from the library that reaches into them would turn a data frame into an error
// frame or a remote request.
uint32_t socketcan_id_word(const can_message *message) {
    uint32_t word = message->id & SOCKETCAN_ID_MASK;
    if (message->flags & vornMSG_EXT)
        word |= SOCKETCAN_EFF_FLAG;
    if (message->flags & vornMSG_RTR)
        word |= SOCKETCAN_RTR_FLAG;
    if (message->flags & vornMSG_ERROR_FRAME)
        word |= SOCKETCAN_ERR_FLAG;
    return word;
}

static uint32_t smaller(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

static void build_canfd_payload(const can_message *message, uint8_t *payload) {
    uint32_t length = smaller(message->dlc, CANFD_DATA_SIZE);
    payload[PAYLOAD_LENGTH] = static_cast<uint8_t>(length);
    payload[PAYLOAD_FD_FLAGS] = CANFD_FDF | ((message->flags & vornFDMSG_BRS) ? CANFD_BRS : 0) |
                                ((message->flags & vornFDMSG_ESI) ? CANFD_ESI : 0);
    memcpy(payload + PAYLOAD_DATA, message->data, length);
}

// A classic frame carries at most 8 bytes; a reported length code of 9 to 15 travels in
// byte 7, as Linux SocketCAN's len8_dlc does. An error frame always has length 8, as
// SocketCAN's error frames do (Wireshark marks any other length malformed): the bytes the
// library reported, then zeros. A remote request has its requested length and no data:
// the library writes none for it, so what the buffer holds is an earlier frame's.
static void build_classic_payload(const can_message *message, uint8_t *payload) {
    uint32_t length = smaller(message->dlc, CLASSIC_DATA_SIZE);
    bool error_frame = (message->flags & vornMSG_ERROR_FRAME) != 0;
    bool remote = !error_frame && (message->flags & vornMSG_RTR) != 0;
    uint32_t length_byte = error_frame ? uint32_t{CLASSIC_DATA_SIZE} : length;
    payload[PAYLOAD_LENGTH] = static_cast<uint8_t>(length_byte);
    if (!error_frame && message->dlc > CLASSIC_DATA_SIZE && message->dlc <= CLASSIC_MAX_LENGTH_CODE)
        payload[PAYLOAD_LEN8_DLC] = static_cast<uint8_t>(message->dlc);
    if (!remote)
        memcpy(payload + PAYLOAD_DATA, message->data, length);
}

uint32_t build_socketcan_payload(const can_message *message, uint8_t payload[CANFD_PAYLOAD_SIZE]) {
    bool canfd = (message->flags & vornFDMSG_FDF) != 0;
    uint32_t size = canfd ? CANFD_PAYLOAD_SIZE : CLASSIC_PAYLOAD_SIZE;
    memset(payload, 0, size);
    put_be32(payload + PAYLOAD_ID_WORD, socketcan_id_word(message));
    if (canfd)
        build_canfd_payload(message, payload);
    else
        build_classic_payload(message, payload);
    return size;
}

void build_overflow_error_frame(uint64_t time, can_message *frame) {
    memset(frame, 0, sizeof *frame);
    frame->time = time;
    frame->id = CAN_ERR_CRTL;
    frame->flags = vornMSG_ERROR_FRAME;
    frame->dlc = CAN_ERR_FRAME_LENGTH;
    frame->data[CAN_ERR_CRTL_DATA] = CAN_ERR_CRTL_RX_OVERFLOW;
}
