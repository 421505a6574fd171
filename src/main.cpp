// orvane_can_extcap: lets Wireshark list and capture the CAN channels of the bus library.
//
// Wireshark starts the program once per question: --extcap-interfaces, --extcap-dlts,
// --extcap-config, --extcap-capture-filter (is this filter valid?), and once per capture
// (--capture --fifo PATH). The modes run in a fixed order, whatever the order of the
// options.
#include "capture.h"
#include "capture_filter.h"
#include "channel.h"
#include "cmdline.h"
#include "extcap.h"
#include "failed_start.h"
#include "help_page.h"
#include "log.h"
#include "toolbar.h"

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
    FILE *stream = fifo ? open_pcapng_fifo(cmd->fifo) : nullptr;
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
