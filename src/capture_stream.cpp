// The capture's stream: blocks written whole, held in the pending blocks, dropped and counted.
#include "capture_stream.h"

#include "bus/vorn.h"
#include "capture_end.h"
#include "capture_filter.h"
#include "log.h"
#include "pending_blocks.h"
#include "socketcan_payload.h"
#include "toolbar.h"
#include "writepcapng.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(PENDING_BYTES % 4 == 0, "the pending blocks hold whole 4-byte words");

static uint8_t pending_storage[PENDING_BYTES];

// What one write of whole blocks came to.
enum write_result {
    WRITTEN,
    WOULD_BLOCK, // a pipe that has no room for them: nothing was written
    WRITE_FAILED,
};

// What became of a frame's blocks.
enum block_fate {
    BLOCKS_OUT,     // written or held back
    BLOCKS_DROPPED, // no room, and the reader stalled
    BLOCKS_FAILED,  // a write failed
};

static struct {
    int fd;
    bool pipe;         // writes of at most PIPE_BUF bytes, never blocking
    bool stalled;      // the reader kept the capture waiting STALL_WAIT_MS, and took nothing since
    int error;         // errno of the write that failed, or 0
    uint64_t dropping; // frames dropped since the last one that went out
    capture_counters *counters;
    const capture_filter *filter;
    pending_blocks pending;
} out;

void start_capture_stream(FILE *stream, capture_counters *counters, const capture_filter *filter) {
    out.fd = fileno(stream);
    struct stat info;
    out.pipe = fstat(out.fd, &info) == 0 && S_ISFIFO(info.st_mode);
    if (out.pipe)
        fcntl(out.fd, F_SETFL, fcntl(out.fd, F_GETFL) | O_NONBLOCK);
    out.stalled = false;
    out.error = 0;
    out.dropping = 0;
    out.counters = counters;
    out.filter = filter;
    start_pending_blocks(&out.pending, pending_storage, PENDING_BYTES);
}

// A regular file whose write stopped inside a block (a full device) is cut back to its
// last whole block: `done` bytes of this write reached it.
static void cut_back_torn_block(uint32_t done) {
    const off_t end = lseek(out.fd, 0, SEEK_CUR);
    if (done > 0 && end >= static_cast<off_t>(done) && ftruncate(out.fd, end - done) == 0)
        lseek(out.fd, end - done, SEEK_SET);
}

// One write of whole blocks: to a pipe at most PIPE_BUF bytes, which the system takes
// whole or not at all; a file takes them in as many writes as it needs.
static write_result write_blocks(const uint8_t *bytes, uint32_t size) {
    for (uint32_t done = 0; done < size;) {
        const ssize_t count = write(out.fd, bytes + done, size - done);
        if (count > 0) {
            done += static_cast<uint32_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && done == 0)
            return WOULD_BLOCK;
        out.error = count < 0 ? errno : 0; // nothing taken, yet no error: as stdio's rule
        if (!out.pipe)
            cut_back_torn_block(done);
        return WRITE_FAILED;
    }
    return WRITTEN;
}

// Waits up to `wait_ms` for room in the pipe. A reader that gives none in that time has
// stalled: from now on nothing waits for it until it takes something again.
static bool wait_for_reader(int wait_ms) {
    struct pollfd descriptor = {out.fd, POLLOUT, 0};
    if (poll(&descriptor, 1, wait_ms) == 1)
        return true; // room, or an error that the next write reports
    out.stalled = true;
    return false;
}

static write_result move_oldest_blocks(void) {
    uint32_t size = 0, count = 0;
    const uint8_t *oldest =
        oldest_blocks(&out.pending, out.pipe ? PIPE_BUF : PENDING_BYTES, &size, &count);
    const write_result result = write_blocks(oldest, size);
    if (result == WRITTEN) {
        release_blocks(&out.pending, size, count);
        out.stalled = false;
    }
    return result;
}

int move_pending_blocks(void) {
    while (out.pending.blocks > 0) {
        const write_result result = move_oldest_blocks();
        if (result == WOULD_BLOCK)
            return 0;
        if (result == WRITE_FAILED) {
            log_dump(logging_file, ERROR, "Write of held blocks to pipe failed.\n");
            return 1;
        }
    }
    return 0;
}

// Room in the pending blocks for `count` blocks of `sizes`: while the reader takes blocks,
// the capture waits for it as a blocking write would; a stalled one is not waited for.
static block_fate make_room(const uint32_t *sizes, uint32_t count) {
    while (!blocks_fit(&out.pending, sizes, count)) {
        if (out.stalled || !wait_for_reader(STALL_WAIT_MS))
            return BLOCKS_DROPPED;
        if (move_oldest_blocks() == WRITE_FAILED)
            return BLOCKS_FAILED;
    }
    return BLOCKS_OUT;
}

// The `count` whole blocks of `sizes` that lie one after another at `blocks`: written at
// once when nothing is pending and the reader takes them, else held back behind the
// pending ones.
static block_fate put_blocks(const uint8_t *blocks, const uint32_t *sizes, uint32_t count,
                             uint32_t total) {
    while (out.pending.blocks == 0 && !out.stalled) {
        const write_result result = write_blocks(blocks, total);
        if (result != WOULD_BLOCK)
            return result == WRITTEN ? BLOCKS_OUT : BLOCKS_FAILED;
        wait_for_reader(STALL_WAIT_MS);
    }
    const block_fate room = make_room(sizes, count);
    if (room != BLOCKS_OUT)
        return room;
    for (uint32_t i = 0; i < count; blocks += sizes[i++])
        hold_block(&out.pending, blocks, sizes[i]);
    return BLOCKS_OUT;
}

enum {
    EPB_ROOM = PCAPNG_EPB_FIXED_SIZE + CANFD_PAYLOAD_SIZE + PCAPNG_TRAILER_SIZE,
    DROPPED_EPB_ROOM = EPB_ROOM + PCAPNG_DROPCOUNT_SIZE,
};

// The block of `message` at `block`; after drops, with epb_dropcount, and preceded by the
// error frame that marks them, unless the capture filter keeps error frames of its class
// out. Returns how many blocks were laid out (their sizes in `sizes`).
static uint32_t lay_out_frame_blocks(const can_message *message, uint8_t *block,
                                     uint32_t sizes[2]) {
    uint32_t count = 0;
    if (out.dropping > 0) {
        can_message marker;
        build_overflow_error_frame(message->time, &marker);
        if (capture_filter_passes(out.filter, socketcan_id_word(&marker))) {
            const uint32_t length = build_socketcan_payload(&marker, block + PCAPNG_EPB_FIXED_SIZE);
            sizes[count] = pcapng_lay_out_packet_block(block, 0, marker.time, length, length);
            block += sizes[count++];
        }
    }
    const uint32_t length = build_socketcan_payload(message, block + PCAPNG_EPB_FIXED_SIZE);
    sizes[count] = out.dropping > 0
                       ? pcapng_lay_out_dropped_packet_block(block, 0, message->time, length,
                                                             length, out.dropping)
                       : pcapng_lay_out_packet_block(block, 0, message->time, length, length);
    return count + 1;
}

void log_frame_write(bool canfd, bool written, int error_code) {
    if (written) {
        log_dump(logging_file, INFO, "Message written to pipe. canfd %d\n", canfd ? 1 : 0);
        return;
    }
    log_dump(logging_file, ERROR,
             canfd ? "Write of canfd frame to pipe failed.\n"
                   : "Write of can frame to pipe failed.\n");
    if (error_code != -1)
        log_dump(logging_file, ERROR,
                 canfd ? "Error when writing canfd frame occured.\n"
                       : "Error when writing can frame occured.\n");
}

static void count_drop(void) {
    out.counters->dropped++;
    if (out.dropping++ > 0)
        return;
    out.counters->drop_runs++;
    show_toolbar_losses(times_frames_were_lost(out.counters));
}

// The run of drops ends: with the first frame that goes out after it, or with the stream.
static void log_dropped_run(void) {
    if (out.dropping > 0)
        log_dump(logging_file, WARNING, "%llu frames dropped while Wireshark did not read.\n",
                 static_cast<unsigned long long>(out.dropping));
    out.dropping = 0;
}

int put_frame(const can_message *message) {
    // The blocks held back go first, as far as the reader takes them: the room they leave
    // is what saves the frames that follow.
    if (move_pending_blocks() != 0)
        return 1;
    uint8_t blocks[EPB_ROOM + DROPPED_EPB_ROOM];
    uint32_t sizes[2];
    const uint32_t count = lay_out_frame_blocks(message, blocks, sizes);
    const block_fate fate = put_blocks(blocks, sizes, count, sizes[0] + (count > 1 ? sizes[1] : 0));
    const bool canfd = (message->flags & vornFDMSG_FDF) != 0;
    if (fate == BLOCKS_DROPPED) {
        count_drop();
        return 0;
    }
    if (fate == BLOCKS_FAILED) {
        log_frame_write(canfd, false, out.error);
        return 1;
    }
    log_dropped_run();
    log_frame_write(canfd, true, 0);
    // No second try at the pending blocks: the one above left the pipe full or nothing
    // pending, and the next frame or quiet moment tries again. So a stalled reader costs one
    // write(2) per frame, not two.
    return 0;
}

uint32_t stream_read_wait(uint32_t wait_ms) {
    const uint32_t held_wait = HELD_READ_WAIT_MS;
    return out.pending.blocks > 0 && wait_ms > held_wait ? held_wait : wait_ms;
}

// Waits for the reader, END_WAIT_MS at most for each write, until nothing is pending.
// Returns false when the reader did not take them all.
static bool drain_pending_blocks(void) {
    while (out.pending.blocks > 0) {
        if (move_pending_blocks() != 0)
            return false;
        if (out.pending.blocks > 0 && !wait_for_reader(END_WAIT_MS))
            return false;
    }
    return true;
}

// The closing statistics, once the pipe has room: a reader that still has it full when the
// capture stops is waited for END_WAIT_MS, as for the held blocks, not given up at once.
static bool write_closing_block(const uint8_t *block, uint32_t size) {
    for (;;) {
        const write_result result = write_blocks(block, size);
        if (result != WOULD_BLOCK)
            return result == WRITTEN;
        if (!wait_for_reader(END_WAIT_MS))
            return false;
    }
}

int close_stream_with_statistics(uint64_t end_time) {
    // The capture ends right after: a reader that left turns these writes into errors, not
    // into an end by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    out.stalled = false;
    const bool drained = drain_pending_blocks();
    // No frame follows the last drops to carry their count, and the blocks the reader left
    // never reach the capture: the log tells both.
    log_dropped_run();
    if (!drained) {
        log_dump(logging_file, WARNING, "%u frames held back were never read by Wireshark.\n",
                 out.pending.blocks);
        return 1;
    }
    uint8_t block[CLOSING_BLOCK_SIZE];
    const uint32_t size = lay_out_closing_statistics(out.counters, end_time, block);
    return write_closing_block(block, size) ? 0 : 1;
}

const char *stream_error_text(void) {
    return out.error != 0 ? strerror(out.error) : "";
}
