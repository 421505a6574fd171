// The interface toolbar during a capture: bus figures, status, log lines, dialogs and Reset.
#include "toolbar.h"

#include "bus_health.h"
#include "bus_statistics.h"
#include "channel.h"
#include "channel_facts.h"
#include "cmdline.h"
#include "control.h"
#include "log.h"
#include "socketcan_payload.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

enum {
    LOOK_INTERVAL_MS = 100, // how often the toolbar is looked after during a capture
    LOOK_FRAMES = 4096,     // ... or after this many frames, whatever their receive times
    STATUS_SIZE = 512,
    DIALOG_SIZE = LOG_MESSAGE_SIZE + 32,
    RATE_TEXT_SIZE = 32,
};

static const uint64_t NS_PER_MS = 1000000u;
static const uint64_t NS_PER_SECOND = 1000000000u;

static constexpr uint64_t power_of_ten(int exponent) {
    return exponent == 0 ? 1 : 10 * power_of_ten(exponent - 1);
}

// One receive-time tick in nanoseconds: the tick the channel set (channel.h). The bus
// figures see receive times only through it.
static uint64_t receive_tick_ns(const cmdline *cmd) {
    return power_of_ten(9 - static_cast<int>(cmd->timestamp_resolution));
}

static struct {
    bool on;       // the capture has control pipes
    bool counting; // the channel is on the bus
    bus_statistics stats;
    uint64_t looked_at;     // receive time (ns) of the latest frame at the last look
    uint32_t frames_unseen; // frames since the last look
    uint64_t next_quiet_ns; // before the first frame: when to show the empty figures again
    uint64_t seconds_shown; // stats.seconds_closed when the figures were last sent
    uint64_t lost_times;    // how often frames were lost, shown once it is not 0
    int32_t channel;
    controller_view controller; // shown once its state is known
} bar;

static uint64_t monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * NS_PER_SECOND + static_cast<uint64_t>(now.tv_nsec);
}

void open_toolbar(const cmdline *cmd) {
    bar.on = false;
    if (!cmd->do_capture || (cmd->control_in[0] == '\0' && cmd->control_out[0] == '\0'))
        return;
    bar.on = true;
    open_control_pipes(cmd->control_in, cmd->control_out);
    log_to_window(static_cast<int32_t>(cmd->log_level));
}

// "500 kbit/s", or "83333 bit/s" for a rate of no whole kbit/s.
static void format_rate(uint64_t rate, char text[RATE_TEXT_SIZE]) {
    if (rate % 1000 == 0)
        snprintf(text, RATE_TEXT_SIZE, "%llu kbit/s", static_cast<unsigned long long>(rate / 1000));
    else
        snprintf(text, RATE_TEXT_SIZE, "%llu bit/s", static_cast<unsigned long long>(rate));
}

static void format_status(const cmdline *cmd, const bus_bit_rates *rates, char text[STATUS_SIZE]) {
    char timing[2 * RATE_TEXT_SIZE + 64];
    char nominal[RATE_TEXT_SIZE], data[RATE_TEXT_SIZE];
    format_rate(rates->nominal, nominal);
    format_rate(rates->data, data);
    if (cmd->canfd && rates->nominal == 0)
        snprintf(timing, sizeof timing, "CAN FD, bit timing in time quanta");
    else if (cmd->canfd)
        snprintf(timing, sizeof timing, "CAN FD at %s, data phase %s", nominal, data);
    else if (rates->nominal == 0)
        snprintf(timing, sizeof timing, "classic CAN, bit rate unknown");
    else
        snprintf(timing, sizeof timing, "classic CAN at %s", nominal);
    int length = snprintf(text, STATUS_SIZE, "Channel %d on the bus: %s, %s mode", cmd->channel,
                          timing, cmd->silent ? "silent" : "normal");
    if (cmd->capture_filter[0] != '\0' && length > 0 && length < STATUS_SIZE)
        snprintf(text + length, STATUS_SIZE - static_cast<size_t>(length),
                 ", capture filter \"%s\"", cmd->capture_filter);
}

void announce_capture(const cmdline *cmd) {
    if (!bar.on)
        return;
    bus_bit_rates rates;
    read_bus_bit_rates(cmd, &rates);
    char status[STATUS_SIZE];
    format_status(cmd, &rates, status);
    send_control_message(CONTROL_BUS, CONTROL_STATUSBAR, status); // the number plays no part
    start_bus_statistics(&bar.stats, &rates, receive_tick_ns(cmd));
    bar.counting = true;
    bar.seconds_shown = 0;
    bar.lost_times = 0;
    bar.channel = cmd->channel;
    bar.controller = controller_view{};
    bar.looked_at = 0;
    bar.frames_unseen = 0;
    bar.next_quiet_ns = monotonic_ns() + NS_PER_SECOND;
}

// A quiet bus is looked after at each read's end, so no read waits longer than a look's
// interval; a busy one every LOOK_INTERVAL_MS of bus time, without a look at the clock
// per frame.
uint32_t toolbar_read_wait(uint32_t wait_ms) {
    if (!bar.on || wait_ms < LOOK_INTERVAL_MS)
        return wait_ms;
    return LOOK_INTERVAL_MS;
}

void count_toolbar_frame(const can_message *message) {
    if (!bar.counting)
        return;
    count_bus_frame(&bar.stats, message);
    bar.frames_unseen++;
}

static bool look_is_due(bool bus_quiet) {
    // Signed: a receive clock that stepped back waits for LOOK_FRAMES, not a look per frame.
    const int64_t since = static_cast<int64_t>(bar.stats.latest - bar.looked_at);
    return bus_quiet || bar.frames_unseen >= LOOK_FRAMES ||
           since >= static_cast<int64_t>(LOOK_INTERVAL_MS * NS_PER_MS);
}

void show_toolbar_losses(uint64_t times) {
    bar.lost_times = times;
}

void show_toolbar_health(const controller_view *controller, bool changed) {
    bar.controller = *controller;
    if (!bar.counting || !changed)
        return;
    char state[HEALTH_TEXT_SIZE];
    format_controller(controller, state);
    char status[STATUS_SIZE];
    snprintf(status, sizeof status, "Channel %d: %s", bar.channel, state);
    send_control_message(CONTROL_BUS, CONTROL_STATUSBAR, status);
}

// The controller and the losses after the figures: " | error passive, TEC 0, REC 131, lost
// 2 times", " | error active, TEC 0, REC 0", " | lost 1 time"; nothing while neither is
// known.
static void append_bus_health(char *figures, size_t size) {
    char state[HEALTH_TEXT_SIZE];
    format_controller(&bar.controller, state);
    size_t length = strlen(figures);
    if (state[0] != '\0')
        length += static_cast<size_t>(snprintf(figures + length, size - length, " | %s", state));
    if (bar.lost_times > 0 && length < size)
        snprintf(figures + length, size - length, "%s lost %llu %s", state[0] != '\0' ? "," : " |",
                 static_cast<unsigned long long>(bar.lost_times),
                 bar.lost_times == 1 ? "time" : "times");
}

static void send_bus_figures(void) {
    char figures[size_t{BUS_FIGURES_SIZE} + HEALTH_TEXT_SIZE + 48]; // " | ", ", lost N times"
    format_bus_figures(&bar.stats, figures);
    append_bus_health(figures, sizeof figures);
    send_control_message(CONTROL_BUS, CONTROL_SET, figures);
}

// The figures go out as each second of bus time closes; before the first frame, an empty
// second is shown once a second.
static void show_bus_figures(uint64_t now, bool bus_quiet) {
    if (bus_quiet)
        close_bus_seconds(&bar.stats, now);
    if (bar.stats.seconds_closed != bar.seconds_shown) {
        bar.seconds_shown = bar.stats.seconds_closed;
        send_bus_figures();
    } else if (!bar.stats.started && now >= bar.next_quiet_ns) {
        bar.next_quiet_ns = now + NS_PER_SECOND;
        send_bus_figures();
    }
}

void look_after_toolbar(bool bus_quiet) {
    if (!bar.on || !look_is_due(bus_quiet))
        return;
    const uint64_t now = monotonic_ns();
    bar.looked_at = bar.stats.latest;
    bar.frames_unseen = 0;
    try_open_control_out();
    control_requests requests;
    read_control_requests(&requests);
    if (!bar.counting)
        return;
    if (requests.reset)
        reset_bus_statistics(&bar.stats);
    show_bus_figures(now, bus_quiet);
}

// The dialog goes out once the window has opened its end (before the stream opened it may
// not have yet); then the pipes close.
static void send_error_dialog(const char *text) {
    wait_for_control_out(CONTROL_GRACE_MS);
    send_control_message(CONTROL_BUS, CONTROL_ERROR, text);
    close_toolbar();
}

void show_failure_in_window(void) {
    show_failure_in_window_because("");
}

// The first ERROR line without its line end, and after it the cause when there is one:
// "Write of can frame to pipe failed: No space left on device".
void show_failure_in_window_because(const char *cause) {
    if (!bar.on)
        return;
    const char *reason = first_error_logged();
    char text[DIALOG_SIZE];
    if (reason[0] == '\0')
        snprintf(text, sizeof text, "The capture failed.");
    else
        snprintf(text, sizeof text, "The capture failed: %s", reason);
    size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n') // a dialog has no use for the line's end
        text[--length] = '\0';
    if (cause[0] != '\0' && length > 0 && text[length - 1] == '.')
        snprintf(text + length - 1, sizeof text - (length - 1), ": %s", cause);
    send_error_dialog(text);
}

void show_read_failure_in_window(int32_t channel, vornStatus status) {
    if (!bar.on)
        return;
    char library_text[ERROR_TEXT_SIZE];
    read_error_text(status, library_text);
    char text[DIALOG_SIZE];
    snprintf(text, sizeof text,
             "The capture failed: reading channel %d failed, stat=%d (%s): the adapter may have "
             "been unplugged",
             channel, status, library_text);
    send_error_dialog(text);
}

bool toolbar_is_on(void) {
    return bar.on;
}

void close_toolbar(void) {
    if (!bar.on)
        return;
    log_to_window(-1);
    close_control_pipes();
    bar.on = false;
    bar.counting = false;
}
