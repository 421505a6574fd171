// orvane_can_extcap: lets Wireshark list and capture the CAN channels of the bus library.
//
// Wireshark starts the program once per question: --extcap-interfaces, --extcap-dlts,
// --extcap-config, --extcap-capture-filter (is this filter valid?), and once per capture
// (--capture --fifo PATH). The modes run in a fixed order, whatever the order of the
// options.
#include "capture.h"
#include "capture_end.h"
#include "capture_filter.h"
#include "channel.h"
#include "cmdline.h"
#include "extcap.h"
#include "failed_start.h"
#include "help_page.h"
#include "log.h"
#include "toolbar.h"

#include <errno.h>
#include <stdio.h>

// The user's guide as installed, relative to the installed program's folder (the install
// rules define it); the build tree's program has none and offers the web page.
#ifdef ORVANE_HELP_PAGE
static const char *const installed_help_page = ORVANE_HELP_PAGE;
#else
static const char *const installed_help_page = nullptr;
#endif

static void close_logfile(void) {
    if (logging_file != nullptr)
        fclose(logging_file);
    logging_file = nullptr;
}

// Opens the FIFO once Wireshark has opened its end, waiting STREAM_OPEN_BOUND_MS at most:
// a reader that never comes (dumpcap died before it opened the FIFO) must not hold the
// adapter for ever. Returns 0 with *stream set (null when the FIFO cannot be opened, which
// the capture's setup reports), or 1 after giving up, with the channel closed.
static int open_capture_fifo(const cmdline *cmd, vornHandle handle, FILE **stream) {
    const int fd = open_fifo_for_reader(cmd->fifo, STREAM_OPEN_BOUND_MS, STREAM_OPEN_POLL_MS);
    if (fd < 0 && errno == ENXIO) {
        log_dump(logging_file, ERROR,
                 "No reader opened the pipe within %d s: the capture gives up.\n",
                 STREAM_OPEN_BOUND_MS / 1000);
        close_toolbar(); // nobody reads: no dialog either
        vornClose(handle);
        return 1;
    }
    *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    return 0;
}

// A capture stopped by SIGTERM (Wireshark) or SIGINT (Ctrl-C), its stream closed whole:
// the channel is closed, and the process ends by the signal, as callers expect.
[[noreturn]] static void end_stopped_capture(vornHandle handle, int signal) {
    log_dump(logging_file, DEBUG, "Capture stopped by signal %d.\n", signal);
    close_toolbar();
    close_logfile();
    vornClose(handle);
    end_by_stop_signal(signal);
}

// Opens the channel and captures until the capture fails; returns 0 only when the
// capture came back without error. A filter that does not compile fails the capture
// before the channel is opened.
//
// The channel goes on the bus only once Wireshark has opened its end of the FIFO:
// Wireshark starts reading some tens of milliseconds after it started the program, and
// frames queued meanwhile would be read late. So the first frame read arrives as it is
// read, and can set the capture's clock (see the capture loop). A channel that cannot be
// configured fails before the wait, so that nobody waits for a reader in vain. A path that
// is no FIFO (a plain file) is opened, and so created or emptied, only once the channel is
// on the bus: a failed start leaves it as it was.
static int run_capture(cmdline *cmd) {
    capture_filter filter;
    char reason[CAPTURE_FILTER_REASON_SIZE];
    if (compile_capture_filter(cmd->capture_filter, &filter, reason) != 0) {
        log_dump(logging_file, ERROR, "Invalid capture filter: %s\n", reason);
        release_waiting_reader(cmd);
        return -1;
    }
    vornHandle handle = init_ctrl(cmd->channel, cmd);
    if (handle < 0) {
        log_dump(logging_file, ERROR, "Error in channel initilization. hand = %d\n", handle);
        release_waiting_reader(cmd);
        return -1;
    }
    const bool fifo = is_fifo(cmd->fifo);
    FILE *stream = nullptr;
    if (fifo && open_capture_fifo(cmd, handle, &stream) != 0)
        return -1;
    if (put_channel_on_bus(cmd->channel, handle) != 0) {
        log_dump(logging_file, ERROR, "Error in channel initilization. hand = %d\n", -1);
        end_failed_start(stream, cmd); // the reader sees the stream end
        return -1;
    }
    if (!fifo)
        stream = open_pcapng_fifo(cmd->fifo);
    announce_capture(cmd);
    log_dump(logging_file, INFO, "Starting capture on pipe %s.\n", cmd->fifo);
    if (extcap_capture(cmd->channel, handle, cmd, stream, &filter) != 0) {
        if (stop_signal_caught() != 0)
            end_stopped_capture(handle, stop_signal_caught());
        log_dump(logging_file, ERROR, "Capturing encountered a problem\n");
        return -1;
    }
    close_toolbar();
    close_logfile();
    vornClose(handle);
    return 0;
}

// A capture filter without --capture is Wireshark asking whether the filter is valid: the
// verdict is the answer, and empty standard output means "valid".
static bool is_capture_filter_check(const cmdline *cmd) {
    return cmd->capture_filter_given != TEXT_ABSENT && !cmd->do_capture;
}

static bool asks_for_discovery(const cmdline *cmd) {
    return cmd->do_dlts || cmd->do_interfaces || cmd->do_config;
}

int main(int argc, char *argv[]) {
    cmdline cmd;
    init_cmdline(&cmd);
    if (init_logfile(argc, argv, &cmd) != 0)
        fputs("Could not initialize error file\n.", stderr); // the run goes on without a log
    // Wireshark reads the answer of a filter check only from a run that ends with status 0
    // (otherwise it says that it could not check the filter): a check that found the
    // filter invalid has answered, and ends with 0.
    const int parsed = parse_arguments(argc, argv, &cmd);
    if (parsed == 0)
        forget_first_error(); // refusals that did not fail the parse are no failure
    open_toolbar(&cmd);       // a capture started from the window: its failures go there too
    if (parsed != 0) {
        log_dump(logging_file, ERROR, "Parsing arguments encountered an error\n");
        // Silence would pass a filter too long to take.
        if (is_capture_filter_check(&cmd) && extcap_capture_filter(&cmd) != 0)
            return 0;
        release_waiting_reader(&cmd);
        return -1;
    }
    // An invalid filter ends the run before any mode: the one line is the whole answer.
    bool filter_check = is_capture_filter_check(&cmd);
    if (filter_check && extcap_capture_filter(&cmd) != 0)
        return 0;
    if (cmd.do_dlts)
        extcap_dlts();
    if (cmd.do_interfaces) {
        char help_address[HELP_ADDRESS_SIZE];
        find_own_help_address(installed_help_page, help_address, sizeof help_address);
        extcap_interfaces(cmd.app_name, help_address);
    }
    if (cmd.do_config)
        extcap_config(cmd.channel);
    if (cmd.do_capture) {
        if (run_capture(&cmd) != 0)
            return -1;
    } else {
        close_logfile();
    }
    if (!filter_check || asks_for_discovery(&cmd))
        fputs("PROGRAM EXIT \n", stdout); // a bare filter check answers with silence alone
    return 0;
}
