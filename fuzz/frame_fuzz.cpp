// Fuzz target: any received frame through the SocketCAN payload and the packet block writer.
//
// Input: identifier, reported length, flags and receive time (4 bytes each, host order),
// then the data bytes. The frame's data field holds the input's data for as many bytes
// as the length claims and a marker byte beyond, so a payload that shows the marker took
// a byte from beyond the frame. The block goes to an in-memory file through the very
// write the capture uses, and is read back by the tests' own pcapng reader.
#include "capture.h"
#include "log.h"
#include "memory_file.h"
#include "support/pcapng_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t MARKER = 0xA5;
constexpr size_t HEADER_SIZE = 16;
constexpr size_t PAYLOAD_LENGTH = 4;
constexpr size_t PAYLOAD_FD_FLAGS = 5;
constexpr size_t PAYLOAD_LEN8_DLC = 7;
constexpr size_t PAYLOAD_DATA = 8;

FILE *block_file;

uint32_t read_u32(const uint8_t *data) {
    uint32_t value;
    memcpy(&value, data, sizeof value);
    return value;
}

void check(bool condition) {
    if (!condition)
        abort();
}

can_message message_from(const uint8_t *data, size_t size) {
    can_message message;
    message.id = read_u32(data);
    message.dlc = read_u32(data + 4);
    message.flags = read_u32(data + 8);
    // Both halves of the 64-bit time carry the input's 32 bits: a block that kept only the
    // low word would show it.
    message.time = uint64_t{read_u32(data + 12)} * 0x100000001u;
    size_t given = size - HEADER_SIZE;
    size_t filled = message.dlc < CAN_MESSAGE_DATA_SIZE ? message.dlc : CAN_MESSAGE_DATA_SIZE;
    for (size_t i = 0; i < CAN_MESSAGE_DATA_SIZE; i++)
        message.data[i] = i >= filled ? MARKER : i < given ? data[HEADER_SIZE + i] : 0;
    return message;
}

// The payload says no more than the frame: its length byte fits the field, the data up
// to it are the frame's (none for a classic remote request, whose buffer holds an earlier
// frame's bytes), and every other byte is zero (but for the classic length code).
void check_payload(const can_message &message, const std::string &payload) {
    bool canfd = (message.flags & vornFDMSG_FDF) != 0;
    bool remote =
        !canfd && (message.flags & vornMSG_ERROR_FRAME) == 0 && (message.flags & vornMSG_RTR) != 0;
    check(payload.size() == (canfd ? CANFD_PAYLOAD_SIZE : CLASSIC_PAYLOAD_SIZE));
    // The top three bits of the big-endian ID word are SocketCAN's extended, remote and
    // error flags: only the library's frame flags may set them, never the identifier.
    uint8_t flag_bits = static_cast<uint8_t>(payload[0]) >> 5;
    uint8_t expected = ((message.flags & vornMSG_EXT) ? 4 : 0) |
                       ((message.flags & vornMSG_RTR) ? 2 : 0) |
                       ((message.flags & vornMSG_ERROR_FRAME) ? 1 : 0);
    check(flag_bits == expected);
    check((static_cast<uint32_t>(static_cast<uint8_t>(payload[0]) & 0x1f) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(payload[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(payload[2])) << 8 |
           static_cast<uint8_t>(payload[3])) == (message.id & 0x1fffffff));
    size_t length = static_cast<uint8_t>(payload[PAYLOAD_LENGTH]);
    size_t field = canfd ? 64 : 8;
    check(length <= field);
    for (size_t i = PAYLOAD_DATA; i < payload.size(); i++) {
        uint8_t byte = static_cast<uint8_t>(payload[i]);
        size_t index = i - PAYLOAD_DATA;
        if (index < length && index < message.dlc && !remote)
            check(byte == message.data[index]);
        else if (!(canfd == false && i == PAYLOAD_LEN8_DLC))
            check(byte == 0);
    }
    if (!canfd)
        check(payload[PAYLOAD_FD_FLAGS] == 0 && payload[6] == 0);
    else
        check(static_cast<uint8_t>(payload[PAYLOAD_FD_FLAGS]) ==
              (0x04 | ((message.flags & vornFDMSG_BRS) ? 0x01 : 0) |
               ((message.flags & vornFDMSG_ESI) ? 0x02 : 0)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    block_file = open_memory_file("frame_fuzz");
    logging_file = nullptr; // the capture path logs nothing without a log file
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < HEADER_SIZE || size > HEADER_SIZE + CAN_MESSAGE_DATA_SIZE)
        return -1;
    const can_message message = message_from(data, size);
    empty_memory_file(block_file);
    check(write_pcapng_fifo(block_file, &message) == 0);

    const std::string bytes = memory_file_bytes(block_file);
    std::string error;
    const std::vector<pcapng_block> blocks = read_pcapng_blocks(bytes, &error);
    check(error.empty() && blocks.size() == 1);
    const pcapng_block &block = blocks[0];
    check(block.type == PCAPNG_EPB && block.total_length == bytes.size());
    check(block.captured_length == block.original_length);
    check(block.captured_length == block.packet_data.size());
    check(block.interface_id == 0 && block.timestamp() == message.time);
    check(block.options.empty());
    check_payload(message, block.packet_data);
    return 0;
}
