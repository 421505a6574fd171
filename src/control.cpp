// The control pipes: messages framed and sent on control-out, read and split from control-in.
#include "control.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
    CONTROL_SYNC = 'T',  // the first byte of every message
    LENGTH_OFFSET = 1,   // 3 bytes, big-endian: what follows them
    CONTROL_OFFSET = 4,  // the control number
    COMMAND_OFFSET = 5,  // the command
    MIN_LENGTH = 2,      // a message without payload: control number and command
    LENGTH_END = 4,      // where what the length counts begins
    PENDING_SIZE = 8192, // messages kept until control-out opens
    READ_CHUNK_SIZE = 4096,
    READS_PER_LOOK = 16, // a window that writes without end cannot keep the capture here
    OPEN_RETRY_MS = 10,  // how often a failed start tries control-out again
};

// The longest message the reader takes: one that fills its buffer.
static const uint32_t MAX_LENGTH = uint32_t{CONTROL_MESSAGE_SIZE} - LENGTH_END;

size_t frame_control_message(uint8_t *message, uint8_t control, uint8_t command,
                             const char *payload, size_t payload_length) {
    if (payload_length > CONTROL_PAYLOAD_SIZE)
        payload_length = CONTROL_PAYLOAD_SIZE;
    const uint32_t length = static_cast<uint32_t>(payload_length) + MIN_LENGTH;
    message[0] = CONTROL_SYNC;
    message[LENGTH_OFFSET] = static_cast<uint8_t>(length >> 16);
    message[LENGTH_OFFSET + 1] = static_cast<uint8_t>(length >> 8);
    message[LENGTH_OFFSET + 2] = static_cast<uint8_t>(length);
    message[CONTROL_OFFSET] = control;
    message[COMMAND_OFFSET] = command;
    if (payload_length > 0)
        memcpy(message + CONTROL_HEADER_SIZE, payload, payload_length);
    return CONTROL_HEADER_SIZE + payload_length;
}

void init_control_reader(control_reader *reader) {
    reader->held = 0;
    reader->consumed = 0;
    reader->skipping = 0;
}

size_t feed_control_reader(control_reader *reader, const uint8_t *bytes, size_t size) {
    if (reader->consumed > 0) { // what was handed out makes room at the front
        memmove(reader->buffer, reader->buffer + reader->consumed, reader->held - reader->consumed);
        reader->held -= reader->consumed;
        reader->consumed = 0;
    }
    size_t room = sizeof reader->buffer - reader->held;
    size_t taken = size < room ? size : room;
    memcpy(reader->buffer + reader->held, bytes, taken);
    reader->held += taken;
    return taken;
}

static uint32_t read_length(const uint8_t *header) {
    return uint32_t{header[LENGTH_OFFSET]} << 16 | uint32_t{header[LENGTH_OFFSET + 1]} << 8 |
           header[LENGTH_OFFSET + 2];
}

bool next_control_message(control_reader *reader, control_message *message) {
    for (;;) {
        const uint8_t *start = reader->buffer + reader->consumed;
        const size_t held = reader->held - reader->consumed;
        if (reader->skipping > 0) {
            size_t passed = held < reader->skipping ? held : reader->skipping;
            reader->consumed += passed;
            reader->skipping -= static_cast<uint32_t>(passed);
            if (reader->skipping > 0)
                return false;
            continue;
        }
        if (held == 0)
            return false;
        if (start[0] != CONTROL_SYNC) { // not where a message starts: look further
            reader->consumed++;
            continue;
        }
        if (held < LENGTH_END)
            return false; // the length is not all here yet
        const uint32_t length = read_length(start);
        if (length < MIN_LENGTH) {
            reader->consumed += LENGTH_END;
            continue;
        }
        if (length > CONTROL_LONGEST_SENT) {
            // No window sends it: garbage, not a message to pass over (a bogus length would
            // make the reader deaf to megabytes of button presses). The next message may
            // begin in the length's own bytes.
            reader->consumed++;
            continue;
        }
        if (length > MAX_LENGTH) {
            reader->consumed += LENGTH_END;
            reader->skipping = length; // longer than any the program takes: passed over
            continue;
        }
        const size_t total = LENGTH_END + length;
        if (held < total)
            return false;
        message->control = start[CONTROL_OFFSET];
        message->command = start[COMMAND_OFFSET];
        message->payload_length = length - MIN_LENGTH;
        message->payload = start + CONTROL_HEADER_SIZE;
        reader->consumed += total;
        return true;
    }
}

// The pipes of this capture.
static struct {
    bool in_use;
    bool out_gone; // control-out failed or the window closed it: never tried again
    int in_fd;
    int out_fd;
    char out_path[256];
    uint8_t pending[PENDING_SIZE]; // whole messages waiting for control-out to open
    size_t pending_size;
    control_reader reader;
} pipes = {false, false, -1, -1, "", {}, 0, {}};

// Opens `path` with `flags` and keeps the descriptor only when it is a FIFO; otherwise -1
// with errno ENOTSUP. Wireshark names two FIFOs it made; a regular file or a device named
// instead is left as it is, neither read as requests nor written over with messages. The
// opened descriptor is checked, not the path beforehand, so that nothing can be put in its
// place between the check and the open.
static int open_fifo(const char *path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat facts;
    if (fstat(fd, &facts) == 0 && S_ISFIFO(facts.st_mode))
        return fd;
    close(fd);
    errno = ENOTSUP;
    return -1;
}

void open_control_pipes(const char *in, const char *out) {
    pipes.in_use = true;
    pipes.out_gone = false;
    pipes.pending_size = 0;
    init_control_reader(&pipes.reader);
    pipes.in_fd = -1;
    pipes.out_fd = -1;
    // Without waiting: the window's blocking open of its end returns as soon as this one is
    // open, and a FIFO's read end opens at once.
    if (in != nullptr && in[0] != '\0')
        pipes.in_fd = open_fifo(in, O_RDONLY | O_NONBLOCK);
    pipes.out_path[0] = '\0';
    if (out != nullptr && strlen(out) < sizeof pipes.out_path)
        strcpy(pipes.out_path, out);
    pipes.out_gone = pipes.out_path[0] == '\0';
}

bool control_pipes_in_use(void) {
    return pipes.in_use;
}

static void give_up_control_out(void) {
    if (pipes.out_fd >= 0)
        close(pipes.out_fd);
    pipes.out_fd = -1;
    pipes.out_gone = true;
    pipes.pending_size = 0;
}

// One write of a whole message, with SIGPIPE held back: a window that closed its end must
// not end the capture. (The data FIFO keeps the default: a reader gone ends the program.)
// A pipe takes a write of at most PIPE_BUF bytes whole or, when full, not at all.
static bool write_message(const uint8_t *message, size_t size) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written = write(pipes.out_fd, message, size);
    int error = errno;
    if (written < 0 && error == EPIPE) { // take the signal this write raised
        const struct timespec no_wait = {0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (written == static_cast<ssize_t>(size))
        return true;
    if (written < 0 && (error == EAGAIN || error == EINTR))
        return false; // no room now: this message is dropped
    give_up_control_out();
    return false;
}

static void send_pending(void) {
    size_t done = 0;
    while (done < pipes.pending_size && pipes.out_fd >= 0) {
        size_t size = LENGTH_END + read_length(pipes.pending + done);
        write_message(pipes.pending + done, size);
        done += size;
    }
    pipes.pending_size = 0;
}

bool try_open_control_out(void) {
    if (pipes.out_fd >= 0)
        return true;
    if (!pipes.in_use || pipes.out_gone)
        return false;
    int fd = open_fifo(pipes.out_path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENXIO) // ENXIO: the window has not opened its end yet
            give_up_control_out();
        return false;
    }
    pipes.out_fd = fd;
    send_pending();
    return pipes.out_fd >= 0;
}

bool wait_for_control_out(int grace_ms) {
    for (int waited = 0;; waited += OPEN_RETRY_MS) {
        if (try_open_control_out())
            return true;
        if (pipes.out_gone || waited >= grace_ms)
            return false;
        const struct timespec pause = {0, OPEN_RETRY_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

bool send_control_message(uint8_t control, uint8_t command, const char *text) {
    if (!pipes.in_use || pipes.out_gone)
        return false;
    uint8_t message[CONTROL_MESSAGE_SIZE];
    size_t size = frame_control_message(message, control, command, text, strlen(text));
    if (pipes.out_fd >= 0)
        return write_message(message, size);
    if (pipes.pending_size + size <= sizeof pipes.pending) {
        memcpy(pipes.pending + pipes.pending_size, message, size);
        pipes.pending_size += size;
    }
    return false;
}

static void handle_request(const control_message *message, control_requests *requests) {
    if (message->control == CONTROL_RESET && message->command == CONTROL_SET)
        requests->reset = true;
    // Initial values, the Initialized mark, text typed into the bus field: nothing to do.
}

void read_control_requests(control_requests *requests) {
    requests->reset = false;
    if (pipes.in_fd < 0)
        return;
    uint8_t chunk[READ_CHUNK_SIZE];
    for (int look = 0; look < READS_PER_LOOK; look++) {
        ssize_t count = read(pipes.in_fd, chunk, sizeof chunk);
        if (count <= 0)
            return; // nothing now (EAGAIN), or no writer at the moment (0)
        size_t fed = 0;
        control_message message;
        while (fed < static_cast<size_t>(count)) {
            fed +=
                feed_control_reader(&pipes.reader, chunk + fed, static_cast<size_t>(count) - fed);
            while (next_control_message(&pipes.reader, &message))
                handle_request(&message, requests);
        }
    }
}

void close_control_pipes(void) {
    give_up_control_out();
    if (pipes.in_fd >= 0)
        close(pipes.in_fd);
    pipes.in_fd = -1;
    pipes.in_use = false;
}
