// The capture loop: frames read from the channel, written to the pcapng stream on the FIFO.
#include "capture.h"

#include "bus_health.h"
#include "capture_end.h"
#include "capture_filter.h"
#include "capture_stream.h"
#include "channel_facts.h"
#include "cmdline.h"
#include "log.h"
#include "receive_clock.h"
#include "toolbar.h"
#include "writepcapng.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// With buffered stdio a write error (a full disk, a reader gone) shows only when the
// buffer goes out, so a block is on the stream only once its flush succeeded too.
static bool flush_block(FILE *stream, bool written, int *error_code) {
    if (fflush(stream) == 0)
        return written;
    if (written)
        *error_code = errno;
    return false;
}

enum {
    IF_NAME_SIZE = 512,        // "%d - " and a 255-byte description
    IF_DESCRIPTION_SIZE = 768, // "Card Type: %d, Manufacturer: " and a 255-byte text
};

// What the Interface Description Block tells about the channel, when asked for.
struct interface_info {
    char name[IF_NAME_SIZE];
    char description[IF_DESCRIPTION_SIZE];
    uint64_t speed; // bit/s; 0 leaves the option out
};

static void read_interface_name(int32_t channel, char *name) {
    char description[CHANNEL_TEXT_SIZE];
    vornStatus status = read_channel_description(channel, description);
    if (status == vornOK) {
        snprintf(name, IF_NAME_SIZE, "%d - %s", channel, description);
        return;
    }
    snprintf(name, IF_NAME_SIZE, "Could not get name from channel  vornERR nr%d\n", status);
    log_dump(logging_file, WARNING, "Could not get device name. vornERR nr %d\n", status);
}

static void read_interface_description(int32_t channel, char *text) {
    channel_card card;
    read_channel_card(channel, &card);
    if (card.status == vornOK)
        snprintf(text, IF_DESCRIPTION_SIZE, "Card Type: %d, Manufacturer: %s", card.card_type,
                 card.manufacturer);
    else
        snprintf(text, IF_DESCRIPTION_SIZE,
                 "Could not get description from channel vornERR nr %d\n", card.status);
}

// The bit rate in force, in bit/s (the arbitration rate under CAN FD); 0 when unknown.
// Explicit timing says the rate itself where it gives one (classic: --bitrate_advanced);
// time quanta give none, as their clock belongs to the device. A preset that was not
// applied is never recorded.
static uint64_t read_interface_speed(const cmdline *cmd) {
    if (cmd->canfd && cmd->advanced_bus_conf_canfd)
        return 0;
    if (!cmd->canfd && cmd->advanced_bus_conf)
        return cmd->bitrate_advanced;
    int64_t rate = cmd->canfd ? cmd->bitrate_arbitration_phase : cmd->bitrate;
    vornStatus status = translate_preset_bitrate(&rate);
    if (status != vornOK && rate < 0)
        log_dump(logging_file, WARNING, "Could not translate bitrate. vornERR nr %d\n", status);
    return rate > 0 ? static_cast<uint64_t>(rate) : 0;
}

static void read_interface_info(const cmdline *cmd, interface_info *info) {
    read_interface_name(cmd->channel, info->name);
    read_interface_description(cmd->channel, info->description);
    info->speed = read_interface_speed(cmd);
}

// `block` names the header block as the log lines do: "SBH" and "shb", "IDB" and "idb".
static void log_header_failure(const char *block, const char *short_name, int error_code) {
    log_dump(logging_file, ERROR, "%s write to pipe failed.\n", block);
    if (error_code != -1)
        log_dump(logging_file, ERROR, "error in %s write: %d\n", short_name, error_code);
}

// Writes and flushes the two header blocks; the interface block goes out even when the
// section header failed. Returns 0 when both are on the stream.
static int write_header_blocks(FILE *stream, const cmdline *cmd, const interface_info *info) {
    int shb_error = -1;
    uint64_t shb_bytes = 0;
    bool shb_written = pcapng_write_section_header_block(stream, nullptr, nullptr, cmd->app_name,
                                                         -1, &shb_bytes, &shb_error);
    shb_written = flush_block(stream, shb_written, &shb_error);
    int idb_error = -1;
    uint64_t idb_bytes = 0;
    bool with_info = cmd->pcapng_interface_info != 0;
    // The interface block's timestamp unit, 10^-if_tsresol s, is the receive-time tick.
    const uint8_t if_tsresol = static_cast<uint8_t>(cmd->timestamp_resolution);
    bool idb_written = pcapng_write_interface_description_block(
        stream, nullptr, with_info ? info->name : nullptr, with_info ? info->description : nullptr,
        cmd->capture_filter, nullptr, nullptr, LINKTYPE_CAN_SOCKETCAN, 0, &idb_bytes, info->speed,
        if_tsresol, &idb_error);
    idb_written = flush_block(stream, idb_written, &idb_error);
    if (!shb_written) {
        log_header_failure("SBH", "shb", shb_error);
        return 1;
    }
    if (!idb_written) {
        log_header_failure("IDB", "idb", idb_error);
        return 1;
    }
    return 0;
}

FILE *open_pcapng_fifo(const char *fifo) {
    return fopen(fifo, "wb");
}

int open_fifo_for_reader(const char *fifo, uint32_t bound_ms, uint32_t poll_ms) {
    for (uint32_t waited = 0;; waited += poll_ms) {
        const int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO || waited >= bound_ms) // ENXIO: no reader yet
            return fd;
        const struct timespec pause = {0, static_cast<long>(poll_ms) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

FILE *setup_pcapng_fifo(FILE *stream, const cmdline *cmd) {
    if (stream == nullptr) {
        log_dump(logging_file, ERROR, "Creation of pipe failed.\n");
        return nullptr;
    }
    log_dump(logging_file, INFO, "Pipe opened\n");
    interface_info info = {};
    if (cmd->pcapng_interface_info)
        read_interface_info(cmd, &info);
    if (write_header_blocks(stream, cmd, &info) != 0) {
        fclose(stream); // the reader sees the stream end instead of waiting on it
        return nullptr;
    }
    log_dump(logging_file, DEBUG, "End of pcapng fifo setup.\n");
    return stream;
}

void close_as_empty_capture(FILE *stream, const cmdline *cmd) {
    const interface_info none = {};
    cmdline plain = *cmd;
    plain.pcapng_interface_info = 0;
    write_header_blocks(stream, &plain, &none);
    fclose(stream);
}

// Hands a whole block to the system in write(2) calls on the stream's descriptor: no
// copy into stdio's buffer and no flush. Only when stdio still holds bytes of the stream
// (never in a capture, which flushes every block) does the block go after them through
// stdio, so the order on the stream always holds. Returns true when the whole block is
// out; else sets *error_code to errno.
static bool write_whole_block(FILE *stream, const uint8_t *block, uint32_t size, int *error_code) {
    if (__fpending(stream) != 0) {
        bool written = fwrite(block, size, 1, stream) == 1;
        if (!written)
            *error_code = ferror(stream) ? errno : 0;
        return flush_block(stream, written, error_code);
    }
    const int fd = fileno(stream);
    for (uint32_t done = 0; done < size;) {
        ssize_t count = write(fd, block + done, size - done);
        if (count <= 0) {
            *error_code = count < 0 ? errno : 0; // nothing taken, yet no error: as stdio's rule
            return false;
        }
        done += static_cast<uint32_t>(count);
    }
    return true;
}

// The block buffer holds no padding: both payloads fill whole 4-byte words, and the
// larger one is CAN FD's.
static_assert(CLASSIC_PAYLOAD_SIZE % 4 == 0 && CANFD_PAYLOAD_SIZE % 4 == 0 &&
                  CLASSIC_PAYLOAD_SIZE <= CANFD_PAYLOAD_SIZE,
              "a packet block needs room for padding");

int write_pcapng_fifo(FILE *stream, const can_message *message) {
    // The payload is built in its place in the block: one frame, one buffer, one write.
    uint8_t block[PCAPNG_EPB_FIXED_SIZE + CANFD_PAYLOAD_SIZE + PCAPNG_TRAILER_SIZE];
    uint32_t length = build_socketcan_payload(message, block + PCAPNG_EPB_FIXED_SIZE);
    int error_code = -1;
    // The receive time is the timestamp itself, in the interface's units (its ticks).
    uint32_t size = pcapng_lay_out_packet_block(block, 0, message->time, length, length);
    bool written = write_whole_block(stream, block, size, &error_code);
    log_frame_write(length == CANFD_PAYLOAD_SIZE, written, error_code);
    return written ? 0 : 1;
}

// A quiet bus writes nothing, so a reader that went away (tshark done, an ssh session
// closed) would be noticed only with the next frame, and the channel would stay open
// until then. A pipe or socket whose reader is gone reports an error or hang-up to poll;
// a plain file never does.
static bool reader_is_gone(FILE *stream) {
    struct pollfd descriptor = {fileno(stream), 0, 0};
    return poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLERR | POLLHUP)) != 0;
}

static uint64_t monotonic_milliseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Checked whenever a read wrote nothing: no failing write would tell.
static bool reader_has_left(FILE *stream) {
    if (!reader_is_gone(stream))
        return false;
    log_dump(logging_file, ERROR, "Reader of the pipe has gone away.\n");
    return true;
}

// How a capture ended.
enum capture_end {
    CAPTURE_GOES_ON,      // not ended yet
    CAPTURE_READ_FAILED,  // a read failed: the stream is still open
    CAPTURE_WRITE_FAILED, // a write failed: the stream is broken
    CAPTURE_READER_LEFT,  // the reader went away: Wireshark stopped the capture
    CAPTURE_STOPPED,      // SIGTERM or SIGINT: the stream is still open
};

// What the loop keeps between frames.
struct capture_run {
    receive_clock clock;
    capture_counters counters;
    bus_health health;
    const capture_filter *filter;
    FILE *stream;
    uint64_t reader_checked_ms; // when a bus whose frames are filtered out last looked
    int32_t channel;
    vornStatus read_status; // of the read that failed
};

// Writes the changes of the controller's state seen at a look (stamped on pcapng's clock)
// up to `time`, those the capture filter passes: they go before the frames read after
// them. Returns 0, or 1 when a write failed.
static int write_pending_changes(capture_run *run, uint64_t time) {
    can_message change;
    while (next_pending_change(&run->health, time, &change)) {
        if (!capture_filter_passes(run->filter, socketcan_id_word(&change)))
            continue;
        if (put_frame(&change) != 0) {
            log_dump(logging_file, ERROR, "Write to fifo failed.\n");
            return 1;
        }
    }
    return 0;
}

// Writes a frame on pcapng's clock after the pending changes that came before it.
static int write_frame(capture_run *run, const can_message *message) {
    if (run->health.pending != 0 && write_pending_changes(run, message->time) != 0)
        return 1;
    if (put_frame(message) == 0)
        return 0;
    log_dump(logging_file, ERROR, "Write to fifo failed.\n");
    return 1;
}

// Fixes the offset and writes the frames held back. Returns 0, or 1 when a write failed.
static int fix_clock(capture_run *run) {
    receive_clock *clock = &run->clock;
    clock->fixed = true;
    for (uint32_t i = 0; i < clock->held; i++) {
        can_message message = clock->held_frames[i];
        message.time += clock->offset;
        if (write_frame(run, &message) != 0)
            return 1;
    }
    clock->held = 0;
    return 0;
}

// A quiet moment or the end: the frames held back go out now.
static int settle_clock(capture_run *run) {
    return !run->clock.fixed && run->clock.frames_read > 0 ? fix_clock(run) : 0;
}

// The window shows what the bus's health brought; the losses count for the closing
// statistics.
static void tell_health_news(capture_run *run, uint32_t news) {
    if (news == HEALTH_NEWS_NONE)
        return;
    run->counters.library_losses = times_library_lost_frames(&run->health);
    show_toolbar_health(&run->health.controller, (news & HEALTH_NEWS_STATE) != 0);
    if (news & (HEALTH_NEWS_LOSS | HEALTH_NEWS_COUNTERS))
        show_toolbar_losses(times_frames_were_lost(&run->counters));
}

// A change pending for longer than a second goes out at a look, even when the library's
// receive clock, running slower than the host's, keeps every later frame before it.
static const uint64_t PENDING_LONGEST_MS = 1000;

// Looks at the controller (where the library reports it): a request, or the read of its
// answer, when due. Returns 0, or 1 when a write failed.
static int look_at_health(capture_run *run) {
    if (!run->health.follows)
        return 0;
    tell_health_news(run, look_at_controller(&run->health, monotonic_milliseconds(), &run->clock));
    if (run->health.pending == 0 || run->clock.held != 0)
        return 0;
    const uint64_t longest = PENDING_LONGEST_MS * run->clock.ticks_per_second / 1000u;
    return write_pending_changes(run, realtime_ticks(&run->clock) - longest);
}

// A bus whose frames are all filtered out is quiet to the reader: it is looked at once
// per wait's length, as on a quiet bus, not with a system call per frame.
static capture_end look_for_reader_while_filtering(capture_run *run) {
    const uint64_t now = monotonic_milliseconds();
    if (now - run->reader_checked_ms < READ_WAIT_MS)
        return CAPTURE_GOES_ON;
    run->reader_checked_ms = now;
    return reader_has_left(run->stream) ? CAPTURE_READER_LEFT : CAPTURE_GOES_ON;
}

// Writes a frame (its receive time as the library gave it) when it passes the filter, or
// holds it back while the clock is not fixed. A frame the library reported counts for
// the closing statistics; an error frame of the program's own does not.
static capture_end emit_frame(capture_run *run, can_message *message, bool reported) {
    const bool passes = capture_filter_passes(run->filter, socketcan_id_word(message));
    if (reported)
        run->counters.accepted += passes ? 1 : 0;
    if (!run->clock.fixed) {
        if (observe_frame(&run->clock, message, passes) && fix_clock(run) != 0)
            return CAPTURE_WRITE_FAILED;
        return CAPTURE_GOES_ON;
    }
    if (!passes)
        return look_for_reader_while_filtering(run);
    message->time += run->clock.offset;
    return write_frame(run, message) != 0 ? CAPTURE_WRITE_FAILED : CAPTURE_GOES_ON;
}

// A frame with the bus's health in it: the error frames it brings go around it.
static capture_end emit_frame_with_health(capture_run *run, can_message *message) {
    frames_around around;
    tell_health_news(run, take_frame_health(&run->health, message, &around));
    capture_end end = CAPTURE_GOES_ON;
    for (uint32_t i = 0; i < around.before && end == CAPTURE_GOES_ON; i++)
        end = emit_frame(run, &around.frames[i], false);
    if (end == CAPTURE_GOES_ON)
        end = emit_frame(run, message, true);
    for (uint32_t i = around.before; i < around.before + around.after && end == CAPTURE_GOES_ON;
         i++)
        end = emit_frame(run, &around.frames[i], false);
    return end;
}

// Counts a frame read, and writes it when it passes the filter. The toolbar counts every
// frame read, filtered out or not, and only those: the program's own error frames were
// never on the bus.
static capture_end take_frame(capture_run *run, can_message *message) {
    run->counters.received++;
    count_toolbar_frame(message);
    const bool look = health_look_due(&run->health, message);
    const capture_end end = frame_concerns_health(&run->health, message)
                                ? emit_frame_with_health(run, message)
                                : emit_frame(run, message, true);
    if (end != CAPTURE_GOES_ON || !look)
        return end;
    return look_at_health(run) != 0 ? CAPTURE_WRITE_FAILED : CAPTURE_GOES_ON;
}

// Nothing came within the wait, so nothing is queued: the controller is looked at, the
// changes seen go out, the pending blocks move on, and a reader that left ends the capture.
static capture_end take_quiet_moment(capture_run *run) {
    if (look_at_health(run) != 0 || write_pending_changes(run, UINT64_MAX) != 0 ||
        move_pending_blocks() != 0)
        return CAPTURE_WRITE_FAILED;
    return reader_has_left(run->stream) ? CAPTURE_READER_LEFT : CAPTURE_GOES_ON;
}

// Reads and writes frames until a read or a write fails, the reader goes away, or a stop
// signal came. Receive times tick as the clock says. The toolbar, when there is one, is
// looked after between reads.
static capture_end capture_frames(capture_run *run, vornHandle handle) {
    can_message message;
    memset(&message, 0, sizeof message); // bytes a frame does not fill are never garbage
    for (capture_end end = CAPTURE_GOES_ON;; end = CAPTURE_GOES_ON) {
        int64_t id = 0;
        uint64_t time = 0;
        uint32_t dlc = 0;
        uint32_t flags = 0;
        const uint32_t wait_ms =
            health_read_wait(&run->health, stream_read_wait(toolbar_read_wait(READ_WAIT_MS)));
        vornStatus status = vornReadWait(handle, &id, message.data, &dlc, &flags, &time, wait_ms);
        look_after_toolbar(status == vornERR_NOMSG);
        const bool stopping = stop_signal_caught() != 0;
        if (status != vornOK && settle_clock(run) != 0)
            return CAPTURE_WRITE_FAILED;
        if (status == vornOK) {
            message.time = time;
            message.id = static_cast<uint32_t>(id);
            message.dlc = dlc;
            message.flags = flags;
            end = take_frame(run, &message);
        } else if (status == vornERR_NOMSG) {
            end = take_quiet_moment(run);
        } else {
            log_dump(logging_file, ERROR, "Error in reading CAN message. vornERR nr %d\n", status);
            run->read_status = status;
            end = write_pending_changes(run, UINT64_MAX) != 0 ? CAPTURE_WRITE_FAILED
                                                              : CAPTURE_READ_FAILED;
        }
        if (end != CAPTURE_GOES_ON)
            return end;
        if (stopping)
            return settle_clock(run) != 0 || write_pending_changes(run, UINT64_MAX) != 0
                       ? CAPTURE_WRITE_FAILED
                       : CAPTURE_STOPPED;
    }
}

// Tells the window why the capture failed: a failed read by its call and status, a failed
// write with the system's words for it.
static void show_capture_failure(const capture_run *run, capture_end end) {
    if (end == CAPTURE_READ_FAILED)
        show_read_failure_in_window(run->channel, run->read_status);
    else if (end == CAPTURE_WRITE_FAILED)
        show_failure_in_window_because(stream_error_text());
}

int extcap_capture(int32_t channel, vornHandle handle, const cmdline *cmd, FILE *fifo,
                   const capture_filter *filter) {
    log_dump(logging_file, INFO, "Capture started using hnd=0x%x\n", static_cast<unsigned>(handle));
    log_dump(logging_file, INFO, "Listening on channel %d.\n", channel);
    catch_stop_signals(); // from the first byte on, the stream ends whole
    FILE *stream = setup_pcapng_fifo(fifo, cmd);
    if (stream == nullptr) {
        log_dump(logging_file, ERROR, "Setup fifo failed.\n");
        show_failure_in_window();
        return 1;
    }
    capture_run run = {};
    start_receive_clock(&run.clock, cmd->timestamp_resolution);
    start_capture_counters(&run.counters, realtime_ticks(&run.clock));
    run.filter = filter;
    run.stream = stream;
    run.reader_checked_ms = monotonic_milliseconds();
    run.channel = channel;
    start_bus_health(&run.health, handle, cmd->timestamp_resolution, run.reader_checked_ms);
    start_capture_stream(stream, &run.counters, filter);
    const capture_end end = capture_frames(&run, handle);
    if (end == CAPTURE_READ_FAILED || end == CAPTURE_STOPPED)
        close_stream_with_statistics(realtime_ticks(&run.clock));
    // The dialog goes out while the stream is still open: once it ends, Wireshark closes
    // the control pipes. A reader that left has stopped the capture itself.
    show_capture_failure(&run, end);
    fclose(stream);
    if (end != CAPTURE_STOPPED)
        log_dump(logging_file, ERROR, "Capture ended with error");
    return 1;
}
