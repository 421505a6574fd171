// bench_floor_writer: the floor of a capture that flushes every block on its own.
//
// It writes the same Enhanced Packet Block over and over to a FIFO, one write(2) per block, and
// does nothing else: no frame source, no formatting, no buffering.
//
//   bench_floor_writer FIFO FRAMES BLOCK_BYTES [RATE]
//
// BLOCK_BYTES is a multiple of 4 from 32 to 4096 (48 for a classic frame, 104 for CAN FD).
// With RATE (frames per second) the blocks are paced as the virtual bus paces a flood: it
// wakes once per millisecond and writes the blocks due by then, each on its own.
// Exits 0 when every block went out whole, 1 otherwise.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { EPB_TYPE = 6, EPB_FIXED_SIZE = 28, TRAILER_SIZE = 4, MAX_BLOCK = 4096 };

static void put_u32(uint8_t *dst, uint32_t value) {
    memcpy(dst, &value, sizeof value);
}

// An Enhanced Packet Block of `size` bytes on interface 0 whose packet fills the rest.
static void build_block(uint8_t *block, uint32_t size) {
    const uint32_t packet = size - EPB_FIXED_SIZE - TRAILER_SIZE;
    memset(block, 0, size);
    put_u32(block, EPB_TYPE);
    put_u32(block + 4, size);
    put_u32(block + 20, packet);
    put_u32(block + 24, packet);
    put_u32(block + size - TRAILER_SIZE, size);
}

static uint64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

static void sleep_until_ns(uint64_t deadline_ns) {
    timespec deadline;
    deadline.tv_sec = time_t(deadline_ns / 1000000000u);
    deadline.tv_nsec = long(deadline_ns % 1000000000u);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

static bool write_block(int fd, const uint8_t *block, unsigned long size) {
    return write(fd, block, size) == ssize_t(size);
}

// Frame k is due k / rate seconds after the start; every millisecond the blocks due by
// then go out.
static bool write_paced(int fd, const uint8_t *block, unsigned long size, unsigned long long frames,
                        unsigned long long rate) {
    const uint64_t start = now_ns();
    unsigned long long k = 0;
    for (uint64_t ms = 0; k < frames; ms++) {
        sleep_until_ns(start + ms * 1000000u);
        const unsigned long long due = ms * rate / 1000 + 1;
        for (; k < frames && k < due; k++)
            if (!write_block(fd, block, size))
                return false;
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fputs("usage: bench_floor_writer FIFO FRAMES BLOCK_BYTES [RATE]\n", stderr);
        return 2;
    }
    const unsigned long long rate = argc == 5 ? strtoull(argv[4], nullptr, 10) : 0;
    const unsigned long long frames = strtoull(argv[2], nullptr, 10);
    const unsigned long size = strtoul(argv[3], nullptr, 10);
    if (size < EPB_FIXED_SIZE + TRAILER_SIZE || size > MAX_BLOCK || size % 4 != 0) {
        fputs("bench_floor_writer: BLOCK_BYTES must be a multiple of 4 from 32 to 4096\n", stderr);
        return 2;
    }
    uint8_t block[MAX_BLOCK];
    build_block(block, uint32_t(size));
    const int fd = open(argv[1], O_WRONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    bool written = true;
    if (rate != 0)
        written = write_paced(fd, block, size, frames, rate);
    for (unsigned long long k = 0; rate == 0 && written && k < frames; k++)
        written = write_block(fd, block, size);
    return close(fd) == 0 && written ? 0 : 1;
}
