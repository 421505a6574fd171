// Fuzz target: the pcapng block writers with arbitrary texts and option values.
//
// The input chooses the block kind, its numbers and up to six texts (split at NUL bytes).
// Each block goes to an in-memory file; the bytes the writer counted must be the bytes on
// the file, Block Total Length must equal them, and the tests' own pcapng reader must
// read the block back whole with the texts that fit.
#include "memory_file.h"
#include "support/pcapng_reader.h"
#include "writepcapng.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The numbers come first, in a region as long as the block kind that takes the most
// (statistics: 36 bytes) needs; the texts follow it.
constexpr size_t NUMBERS_SIZE = 36;
constexpr int TEXT_COUNT = 6;

FILE *block_file;

void check(bool condition) {
    if (!condition)
        abort();
}

// Reads the input's numbers in turn; past its end every number is 0.
struct input_reader {
    const uint8_t *data;
    size_t size;
    size_t position;
};

uint64_t take(input_reader *input, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes && input->position < input->size; i++)
        value |= uint64_t{input->data[input->position++]} << (8 * i);
    return value;
}

// The rest of the input as NUL-terminated texts; a missing text is null, an empty piece
// stays an empty text.
struct texts {
    std::string storage[TEXT_COUNT];
    const char *text[TEXT_COUNT] = {};
};

void split_texts(const input_reader &input, texts *out) {
    std::string rest(reinterpret_cast<const char *>(input.data + input.position),
                     input.size - input.position);
    size_t start = 0;
    for (int i = 0; i < TEXT_COUNT && start < rest.size(); i++) {
        size_t end = rest.find('\0', start);
        if (end == std::string::npos)
            end = rest.size();
        out->storage[i] = rest.substr(start, end - start);
        out->text[i] = out->storage[i].c_str();
        start = end + 1;
    }
}

// A text option is on the block exactly when the writer's rule keeps it.
void check_text_option(const pcapng_block &block, uint16_t code, const char *text,
                       size_t longest = 65534) {
    std::vector<std::string> values = pcapng_option_values(block, code);
    bool kept = text != nullptr && text[0] != '\0' && strlen(text) <= longest;
    check(values.size() == (kept ? 1u : 0u));
    if (kept)
        check(values[0] == text);
}

// The filter option is a type byte 0 and the text, under the same length limit in all.
void check_filter_option(const pcapng_block &block, const char *filter) {
    std::vector<std::string> values = pcapng_option_values(block, 11);
    bool kept = filter != nullptr && filter[0] != '\0' && strlen(filter) <= 65533;
    check(values.size() == (kept ? 1u : 0u));
    if (kept)
        check(values[0] == std::string(1, '\0') + filter);
}

pcapng_block read_one_block(uint64_t byte_count, uint32_t type) {
    const std::string bytes = memory_file_bytes(block_file);
    check(bytes.size() == byte_count);
    std::string error;
    std::vector<pcapng_block> blocks = read_pcapng_blocks(bytes, &error);
    check(error.empty() && blocks.size() == 1);
    check(blocks[0].type == type && blocks[0].total_length == bytes.size());
    return blocks[0];
}

void write_section_header(input_reader *input, const texts &t) {
    int64_t section_length = static_cast<int64_t>(take(input, 8));
    uint64_t byte_count = 0;
    int error_code = 0;
    check(pcapng_write_section_header_block(block_file, t.text[0], t.text[1], t.text[2],
                                            section_length, &byte_count, &error_code));
    pcapng_block block = read_one_block(byte_count, PCAPNG_SHB);
    check(block.section_length == section_length);
    check_text_option(block, 2, t.text[0]);
    check_text_option(block, 3, t.text[1]);
    check_text_option(block, 4, t.text[2]);
}

void write_interface_description(input_reader *input, const texts &t) {
    uint64_t speed = take(input, 8);
    uint32_t snap_length = static_cast<uint32_t>(take(input, 4));
    uint16_t link_type = static_cast<uint16_t>(take(input, 2));
    uint8_t tsresol = static_cast<uint8_t>(take(input, 1));
    uint64_t byte_count = 0;
    int error_code = 0;
    check(pcapng_write_interface_description_block(
        block_file, t.text[0], t.text[1], t.text[2], t.text[3], t.text[4], t.text[5], link_type,
        snap_length, &byte_count, speed, tsresol, &error_code));
    pcapng_block block = read_one_block(byte_count, PCAPNG_IDB);
    check(block.link_type == link_type && block.snap_length == snap_length);
    check_text_option(block, 1, t.text[0]);
    check_text_option(block, 2, t.text[1]);
    check_text_option(block, 3, t.text[2]);
    check_filter_option(block, t.text[3]);
    check_text_option(block, 12, t.text[4]);
    check_text_option(block, 15, t.text[5]);
    check(pcapng_option_values(block, 8).size() == (speed != 0 ? 1u : 0u));
    check(pcapng_option_values(block, 9).size() == (tsresol != 0 ? 1u : 0u));
}

void write_enhanced_packet(input_reader *input, const texts &t) {
    uint64_t seconds = take(input, 8);
    uint32_t fraction = static_cast<uint32_t>(take(input, 4));
    uint32_t units = static_cast<uint32_t>(take(input, 4));
    uint32_t flags = static_cast<uint32_t>(take(input, 4));
    uint32_t interface_id = static_cast<uint32_t>(take(input, 4));
    // The packet is the second text's bytes; the original length may claim more.
    std::string packet = t.text[1] != nullptr ? t.storage[1] : std::string();
    uint32_t captured = static_cast<uint32_t>(packet.size());
    uint32_t original = captured + static_cast<uint32_t>(take(input, 1));
    uint64_t byte_count = 0;
    int error_code = 0;
    check(pcapng_write_enhanced_packet_block(
        block_file, t.text[0], seconds, fraction, captured, original, interface_id, units,
        reinterpret_cast<const uint8_t *>(packet.data()), flags, &byte_count, &error_code));
    pcapng_block block = read_one_block(byte_count, PCAPNG_EPB);
    check(block.interface_id == interface_id && block.packet_data == packet);
    check(block.captured_length == captured && block.original_length == original);
    check(block.timestamp() == seconds * units + fraction);
    check_text_option(block, 1, t.text[0]);
    check(pcapng_option_values(block, 2).size() == (flags != 0 ? 1u : 0u));
}

void write_interface_statistics(input_reader *input, const texts &t) {
    uint32_t interface_id = static_cast<uint32_t>(take(input, 4));
    uint64_t start = take(input, 8);
    uint64_t end = take(input, 8);
    uint64_t received = take(input, 8);
    uint64_t dropped = take(input, 8);
    uint64_t byte_count = 0;
    int error_code = 0;
    check(pcapng_write_interface_statistics_block(block_file, interface_id, &byte_count, t.text[0],
                                                  start, end, received, dropped, &error_code));
    pcapng_block block = read_one_block(byte_count, PCAPNG_ISB);
    check(block.interface_id == interface_id);
    check_text_option(block, 1, t.text[0]);
    check(pcapng_option_values(block, 2).size() == (start != 0 ? 1u : 0u));
    check(pcapng_option_values(block, 3).size() == (end != 0 ? 1u : 0u));
    check(pcapng_option_values(block, 4).size() == (received != UINT64_MAX ? 1u : 0u));
    check(pcapng_option_values(block, 5).size() == (dropped != UINT64_MAX ? 1u : 0u));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    block_file = open_memory_file("pcapng_writer_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 200000)
        return -1; // texts beyond the 65534-byte limit are reached well below this
    input_reader input = {data, size, 0};
    uint8_t kind = static_cast<uint8_t>(take(&input, 1));
    input_reader numbers = input;
    numbers.size = input.position + NUMBERS_SIZE < size ? input.position + NUMBERS_SIZE : size;
    input.position = numbers.size;
    texts t;
    split_texts(input, &t);
    empty_memory_file(block_file);
    switch (kind % 4) {
    case 0:
        write_section_header(&numbers, t);
        break;
    case 1:
        write_interface_description(&numbers, t);
        break;
    case 2:
        write_enhanced_packet(&numbers, t);
        break;
    default:
        write_interface_statistics(&numbers, t);
        break;
    }
    return 0;
}
