// Failed starts: a capture that gives up before it began still ends Wireshark's wait on its FIFO.
#include "failed_start.h"

#include "capture.h"
#include "cmdline.h"
#include "toolbar.h"

#include <sys/stat.h>
#include <unistd.h>

enum {
    READER_GRACE_MS = 3000, // how long a failed capture waits for a reader to release
    READER_POLL_MS = 10,
};

// Wireshark waits on its FIFO until a writer opens it, and never learns that none will.
// A capture that gives up before it opened its stream therefore opens the FIFO and closes
// it again, so that the reader sees the stream end at once. Wireshark opens its end some
// time after it started the program, which may fail sooner: the open does not block but
// is tried again every READER_POLL_MS, for READER_GRACE_MS at most. With no reader at all
// (Wireshark gone) there is nobody to release, and a blocking open would never return.
// Anything but a FIFO is left alone.
enum {
    NOTHING_TO_RELEASE = -1, // no capture, or a path that is no FIFO
    NO_READER_CAME = -2,
};

bool is_fifo(const char *path) {
    struct stat info;
    return path[0] != '\0' && stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Opens the FIFO that a reader waits on; returns the descriptor, NOTHING_TO_RELEASE or
// NO_READER_CAME.
static int open_waiting_reader(const cmdline *cmd) {
    if (!cmd->do_capture || !is_fifo(cmd->fifo))
        return NOTHING_TO_RELEASE;
    const int fd = open_fifo_for_reader(cmd->fifo, READER_GRACE_MS, READER_POLL_MS);
    return fd >= 0 ? fd : NO_READER_CAME;
}

// Ends the stream of a capture that failed before it began. Wireshark's window takes a
// stream that ends before its header blocks for a capture that could not start, and keeps
// that capture's control pipes: the next capture then gets no toolbar at all. So a capture
// started from the window ends its stream as an empty capture (header blocks, no packet);
// for tshark and scripts the stream just ends.
static void end_failed_stream(FILE *stream, const cmdline *cmd, bool from_window) {
    if (from_window)
        close_as_empty_capture(stream, cmd);
    else
        fclose(stream);
}

void release_waiting_reader(const cmdline *cmd) {
    int reader = open_waiting_reader(cmd);
    const bool from_window = toolbar_is_on();
    if (reader != NO_READER_CAME)
        show_failure_in_window();
    if (reader < 0)
        return;
    FILE *stream = from_window ? fdopen(reader, "wb") : nullptr;
    if (stream != nullptr)
        end_failed_stream(stream, cmd, true);
    else
        close(reader);
}

// The toolbar is asked before the dialog, which closes it.
void end_failed_start(FILE *stream, const cmdline *cmd) {
    if (stream == nullptr) {
        release_waiting_reader(cmd);
        return;
    }
    const bool from_window = toolbar_is_on();
    show_failure_in_window();
    end_failed_stream(stream, cmd, from_window);
}
