// The nineteen entry points of libvorn.so.1, each validated, done on the world and traced.
//
// Each one validates its call the way the hardware's library would, does its work on the world, and
// traces the call.
#include "vorn.h"
#include "vornsim_bittiming.h"
#include "vornsim_config.h"
#include "vornsim_reads.h"
#include "vornsim_status.h"
#include "vornsim_timeline.h"
#include "vornsim_trace.h"
#include "vornsim_world.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Puts the C interface on top of the simulated world in g_vornsim, which holds each channel's
// configuration and running state. An exported function passes its arguments to an internal one,
// which checks them, reads or changes the world and returns a status. The exported one then writes
// that status to the trace if tracing is on, so refused calls are traced too. A program
// initializes first, opens a channel to get a handle, sets the rates, goes on the bus and then
// reads.
#define VORNSIM_API __attribute__((visibility("default")))

namespace {

// check_open refuses a call that has any bit outside this mask.
constexpr int32_t known_open_flags =
    vornOPEN_ACCEPT_VIRTUAL | vornOPEN_REQUIRE_INIT | vornOPEN_CAN_FD;
constexpr uint32_t output_silent = vornDRIVER_SILENT;
constexpr uint32_t output_normal = 4;
// One second, which io_control still accepts.
constexpr uint32_t max_timer_scale_us = 1000000;

// The start of every call but vornInitializeLibrary: counts it, and refuses it when a
// `fail` rule fires or the library was not initialized.
bool refused_at_entry(vornsim_op op, int *status) {
    // The rule is asked before the initialized flag, so its status wins over
    // vornsimERR_NOT_INITIALIZED, and a call made too early still counts.
    if (vornsim_fail_rule_fires(op, status))
        return true;
    *status = g_vornsim.initialized ? 0 : vornsimERR_NOT_INITIALIZED;
    return *status != 0;
}

// As refused_at_entry, then finds the open channel of handle h in *c.
bool refused_handle(vornsim_op op, vornHandle h, int *c, int *status) {
    // When this function returns true, *c may not have been set, so callers must return the status
    // without using it.
    if (refused_at_entry(op, status))
        return true;
    *c = vornsim_channel_of_handle(h);
    *status = *c < 0 ? vornsimERR_BAD_HANDLE : 0;
    return *c < 0;
}

// The channel number check of vornGetChannelData and vornOpenChannel.
int check_channel_number(int32_t channel) {
    // A refused scenario also sets channel_count to 0, so with the two checks swapped each number
    // would give vornsimERR_NO_CHANNEL and hide the real cause.
    if (g_vornsim.config_refused)
        return vornsimERR_BAD_CONFIG;
    if (channel < 0 || channel >= g_vornsim.channel_count)
        return vornsimERR_NO_CHANNEL;
    return 0;
}

// Puts each channel in use at the start of its script. It must run after the scenario is read, as
// script_first is part of the configuration.
void start_script_cursors() {
    for (int c = 0; c < g_vornsim.channels_in_use; c++)
        g_vornsim.channel[c].script_cursor = g_vornsim.config[c].script_first;
}

// Builds the world from its defaults and then from the scenario named by VORNSIM_CONFIG, if that
// is set and not empty. A scenario that is refused does not fail this call. Instead the channel
// count becomes 0, and opening a channel or asking for its data gives vornsimERR_BAD_CONFIG.
int initialize() {
    vornsim_reset_world();
    const char *path = getenv("VORNSIM_CONFIG");
    if (path && *path && !vornsim_read_config(path)) {
        // The second reset drops whatever the failed read had already changed. The two fields
        // below are set after it so that they are not reset with the rest.
        vornsim_reset_world();
        g_vornsim.config_refused = true;
        g_vornsim.channel_count = 0;
    }
    start_script_cursors();
    int status = 0;
    // A rule that fires leaves the library uninitialized, so the calls that go through
    // refused_at_entry are refused until a later initialization succeeds.
    g_vornsim.initialized = !vornsim_fail_rule_fires(vornsim_op_initialize, &status);
    return status;
}

// Writes *count on success only. After a refused scenario the call still succeeds and gives 0
// channels, unlike the calls that take a channel number.
int channel_count(int32_t *count) {
    int status;
    if (refused_at_entry(vornsim_op_channel_count, &status))
        return status;
    if (!count)
        return vornsimERR_NULL_POINTER;
    if (g_vornsim.channels_fail_set)
        return g_vornsim.channels_fail;
    *count = g_vornsim.channel_count;
    return 0;
}

// Copies all of the value or nothing. A larger buffer keeps its bytes past value_size.
int copy_item(const void *value, size_t value_size, void *buffer, size_t size) {
    if (size < value_size)
        return vornsimERR_BUFFER_TOO_SMALL;
    memcpy(buffer, value, value_size);
    return 0;
}

// Numbers have a fixed size, while texts are copied with their terminator, so a text of 10
// characters needs 11 bytes. An unknown item is refused whatever the size of the buffer.
int copy_channel_item(const vornsim_channel_config &config, int32_t item, void *buffer,
                      size_t size) {
    switch (item) {
    case vornCHANNELDATA_CHANNEL_CAP:
        return copy_item(&config.cap, 4, buffer, size);
    case vornCHANNELDATA_CARD_TYPE:
        return copy_item(&config.card_type, 4, buffer, size);
    case vornCHANNELDATA_CHAN_NO_ON_CARD:
        return copy_item(&config.chan_no_on_card, 4, buffer, size);
    case vornCHANNELDATA_CARD_SERIAL_NO:
        return copy_item(&config.serial, 8, buffer, size);
    case vornCHANNELDATA_MFGNAME_ASCII:
        return copy_item(config.manufacturer, strlen(config.manufacturer) + 1, buffer, size);
    case vornCHANNELDATA_DEVDESCR_ASCII:
        return copy_item(config.description, strlen(config.description) + 1, buffer, size);
    case vornCHANNELDATA_CHANNEL_CAP_EX:
        return copy_item(config.cap_ex, 16, buffer, size);
    }
    return vornsimERR_UNKNOWN_ITEM;
}

int channel_data(int32_t channel, int32_t item, void *buffer, size_t size) {
    int status;
    if (refused_at_entry(vornsim_op_channel_data, &status))
        return status;
    if ((status = check_channel_number(channel)) != 0)
        return status;
    const vornsim_channel_config &config = g_vornsim.config[channel];
    // Configured faults come before the buffer and item checks, so they also work for an item
    // number that copy_channel_item does not know. The first match wins.
    for (int i = 0; i < config.item_fault_count; i++)
        if (config.item_faults[i].item == item)
            return config.item_faults[i].status;
    if (!buffer)
        return vornsimERR_NULL_POINTER;
    return copy_channel_item(config, item, buffer, size);
}

// Does not go through refused_at_entry, so a text can be had before initialization, for instance
// for the status of a failed vornInitializeLibrary.
int error_text(vornStatus status_asked, char *text, uint32_t size) {
    int status;
    if (vornsim_fail_rule_fires(vornsim_op_error_text, &status))
        return status;
    if (!text)
        return vornsimERR_NULL_POINTER;
    vornsim_status_text(status_asked, text, size);
    return 0;
}

// The order of the checks decides which error a call with several faults gets: an unknown flag on
// a channel that is already open gives vornsimERR_OPEN_FLAGS. The channel number has to come
// first, because the later checks use it as an index.
int check_open(int32_t channel, int32_t flags) {
    int status = check_channel_number(channel);
    if (status != 0)
        return status;
    if (flags & ~known_open_flags)
        return vornsimERR_OPEN_FLAGS;
    if ((flags & vornOPEN_CAN_FD) && !(g_vornsim.config[channel].cap & vornCHANNEL_CAP_CAN_FD))
        return vornsimERR_NO_CAN_FD;
    if (g_vornsim.channel[channel].open)
        return vornsimERR_ALREADY_OPEN;
    // Checked last, so the replay file matters only to an open that is otherwise allowed, and a
    // failure leaves the channel closed.
    if (g_vornsim.config[channel].traffic == vornsim_traffic_replay)
        return vornsim_replay_check(g_vornsim.config[channel].replay_path);
    return 0;
}

// Returns the new handle or an error status in the same integer. Nothing in the channel changes
// until check_open has passed; then each setting goes back to its default, so that none is carried
// over from an earlier opening.
vornHandle open_channel(int32_t channel, int32_t flags) {
    int status;
    if (refused_at_entry(vornsim_op_open, &status) || (status = check_open(channel, flags)) != 0)
        return status;
    vornsim_channel &ch = g_vornsim.channel[channel];
    ch.open = true;
    ch.fd_mode = (flags & vornOPEN_CAN_FD) != 0;
    ch.on_bus = false;
    // Asked for after the checks, so a refused open uses up no handle.
    ch.handle = vornsim_next_handle(channel);
    ch.timer_scale_us = vornsim_default_timer_scale_us;
    ch.bps = vornsim_default_bps;
    ch.data_bps = vornsim_default_data_bps;
    ch.silent = false;
    vornsim_timeline_start(channel); // error active, nothing queued, until bus on
    return ch.handle;
}

int set_bus_params(vornHandle h, int64_t freq, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                   uint32_t samples) {
    int c, status;
    if (refused_handle(vornsim_op_bus_params, h, &c, &status))
        return status;
    vornsim_channel &ch = g_vornsim.channel[c];
    return vornsim_check_bus_params(ch.fd_mode, freq, tseg1, tseg2, sjw, samples, &ch.bps);
}

int set_bus_params_fd(vornHandle h, int64_t freq, uint32_t tseg1, uint32_t tseg2, uint32_t sjw) {
    int c, status;
    if (refused_handle(vornsim_op_bus_params_fd, h, &c, &status))
        return status;
    vornsim_channel &ch = g_vornsim.channel[c];
    // The mode was fixed by the flags at opening, so a channel opened without vornOPEN_CAN_FD must
    // be closed and opened again before it can take a data rate.
    if (!ch.fd_mode)
        return vornsimERR_NOT_FD_MODE;
    return vornsim_check_data_params(freq, tseg1, tseg2, sjw, &ch.data_bps);
}

int set_bus_params_tq(vornHandle h, const vornBusParamsTq &arbitration,
                      const vornBusParamsTq &data) {
    int c, status;
    if (refused_handle(vornsim_op_bus_params_fd_tq, h, &c, &status))
        return status;
    vornsim_channel &ch = g_vornsim.channel[c];
    // The capability is tested before the mode, so a channel lacking both gives vornsimERR_NO_TQ.
    if (!(g_vornsim.config[c].cap_ex[0] & vornCHANNEL_CAP_EX_BUSPARAMS_TQ))
        return vornsimERR_NO_TQ;
    if (!ch.fd_mode)
        return vornsimERR_NOT_FD_MODE;
    return vornsim_check_tq_params(arbitration, data, &ch.bps, &ch.data_bps);
}

// The receive queue drops what has arrived up to now; nothing is queued before bus on, and
// the virtual bus has no transmit queue, so that flush only checks its handle.
int flush_queue(vornsim_op op, vornHandle h) {
    int c, status;
    // A transmit flush with a good handle also returns here, with the 0 that refused_handle left
    // in status.
    if (refused_handle(op, h, &c, &status) || op == vornsim_op_flush_transmit)
        return status;
    vornsim_timeline_flush(c);
    return 0;
}

int set_output_control(vornHandle h, uint32_t mode) {
    int c, status;
    if (refused_handle(vornsim_op_output_control, h, &c, &status))
        return status;
    if (mode != output_silent && mode != output_normal)
        return vornsimERR_OUTPUT_MODE;
    // Opening the channel sets this back to false, so the choice must be made again after each
    // open.
    g_vornsim.channel[c].silent = mode == output_silent;
    return 0;
}

int io_control(vornHandle h, uint32_t function, void *buffer, uint32_t size) {
    int c, status;
    if (refused_handle(vornsim_op_ioctl, h, &c, &status))
        return status;
    if (function != vornIOCTL_SET_TIMER_SCALE)
        return vornsimERR_IOCTL_FUNCTION;
    if (!buffer)
        return vornsimERR_NULL_POINTER;
    if (size != 4)
        return vornsimERR_IOCTL_SIZE;
    uint32_t scale;
    // Copied because the caller's void pointer need not be aligned for a uint32_t.
    memcpy(&scale, buffer, 4);
    // Accepts 1 to 1000000; for 0 or 1000001 the call is refused and the channel keeps its earlier
    // scale.
    if (scale == 0 || scale > max_timer_scale_us)
        return vornsimERR_TIMER_SCALE;
    g_vornsim.channel[c].timer_scale_us = scale;
    return 0;
}

int bus_on(vornHandle h) {
    int c, status;
    if (refused_handle(vornsim_op_bus_on, h, &c, &status))
        return status;
    vornsim_channel &ch = g_vornsim.channel[c];
    // A second call while on the bus succeeds without starting the traffic again.
    if (ch.on_bus)
        return 0;
    status = vornsim_start_traffic(c);
    // If the start fails, the channel stays off the bus: reads give vornsimERR_NOT_ON_BUS, and
    // vornBusOn can be tried again.
    ch.on_bus = status == 0;
    return status;
}

int read_wait(vornHandle h, int64_t *id, void *data, uint32_t *dlc, uint32_t *flags, uint64_t *time,
              uint32_t timeout_ms) {
    int c, status;
    if (refused_handle(vornsim_op_read, h, &c, &status))
        return status;
    if (!id || !data || !dlc || !flags || !time)
        return vornsimERR_NULL_POINTER;
    if (!g_vornsim.channel[c].on_bus)
        return vornsimERR_NOT_ON_BUS;
    vornsim_frame frame;
    uint64_t frame_time;
    bool delivered;
    status = vornsim_read_frame(c, timeout_ms, &frame, &frame_time, &delivered);
    // The delivered flag, not the status, decides whether the outputs are written. Without a frame
    // they keep what the caller had in them.
    if (delivered) {
        *id = frame.id;
        // Copies the whole array whatever dlc says, so the caller's buffer needs room for all of
        // it even when the frame is short.
        memcpy(data, frame.data, sizeof frame.data);
        *dlc = frame.dlc;
        *flags = frame.flags;
        *time = frame_time;
    }
    return status;
}

// Takes no handle, so it works with no channel open, but the library must be initialized.
int translate_baud(int64_t *freq, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                   uint32_t *samples, uint32_t *syncmode) {
    int status;
    if (refused_at_entry(vornsim_op_translate_baud, &status))
        return status;
    return vornsim_translate_preset(freq, tseg1, tseg2, sjw, samples, syncmode);
}

int close_channel(vornHandle h) {
    int c, status;
    if (refused_handle(vornsim_op_close, h, &c, &status))
        return status;
    // Traffic is stopped while the channel is still marked open. Rates and timer scale can stay as
    // they are, since open_channel sets them afresh.
    vornsim_stop_traffic(c);
    g_vornsim.channel[c].open = false;
    g_vornsim.channel[c].on_bus = false;
    return 0;
}

int request_chip_status(vornHandle h) {
    int c, status;
    if (refused_handle(vornsim_op_request_chip_status, h, &c, &status))
        return status;
    // The timeline's handling of the request has no effect on the status, which is 0 for each
    // accepted handle.
    vornsim_timeline_request(c);
    return 0;
}

int read_status(vornHandle h, uint64_t *flags) {
    int c, status;
    if (refused_handle(vornsim_op_read_status, h, &c, &status))
        return status;
    if (!flags)
        return vornsimERR_NULL_POINTER;
    *flags = vornsim_timeline_status(c);
    return 0;
}

int read_error_counters(vornHandle h, uint32_t *tx_errors, uint32_t *rx_errors,
                        uint32_t *overruns) {
    int c, status;
    if (refused_handle(vornsim_op_read_error_counters, h, &c, &status))
        return status;
    vornsim_timeline_counters(c, tx_errors, rx_errors, overruns);
    return 0;
}

// "{tq=16, phase1=5, phase2=4, sjw=2, prop=6, prescaler=2}" for the trace.
const char *tq_text(const vornBusParamsTq &p, char *text, size_t size) {
    snprintf(text, size, "{tq=%d, phase1=%d, phase2=%d, sjw=%d, prop=%d, prescaler=%d}", p.tq,
             p.phase1, p.phase2, p.sjw, p.prop, p.prescaler);
    // Returning the buffer lets a call to this function stand directly among the arguments of the
    // trace.
    return text;
}

} // namespace

VORNSIM_API vornStatus vornInitializeLibrary(void) {
    // Done before any work, so that this call's own line is written after the reset.
    vornsim_trace_reset();
    const int status = initialize();
    if (vornsim_tracing())
        vornsim_trace("vornInitializeLibrary() = %d", status);
    return status;
}

VORNSIM_API vornStatus vornGetNumberOfChannels(int32_t *count) {
    // The trace gets the status only, not the count.
    const int status = channel_count(count);
    if (vornsim_tracing())
        vornsim_trace("vornGetNumberOfChannels() = %d", status);
    return status;
}

VORNSIM_API vornStatus vornGetChannelData(int32_t channel, int32_t item, void *buffer,
                                          size_t size) {
    const int status = channel_data(channel, item, buffer, size);
    if (vornsim_tracing())
        vornsim_trace("vornGetChannelData(%d, %d, %zu) = %d", channel, item, size, status);
    return status;
}

VORNSIM_API vornStatus vornGetErrorText(vornStatus status_asked, char *text, uint32_t size) {
    const int status = error_text(status_asked, text, size);
    if (vornsim_tracing())
        vornsim_trace("vornGetErrorText(%d, %u) = %d", status_asked, size, status);
    return status;
}

VORNSIM_API vornHandle vornOpenChannel(int32_t channel, int32_t flags) {
    // Either a handle or an error status, so one number in the trace covers both outcomes.
    const vornHandle result = open_channel(channel, flags);
    if (vornsim_tracing())
        vornsim_trace("vornOpenChannel(%d, 0x%x) = %d", channel, uint32_t(flags), result);
    return result;
}

VORNSIM_API vornStatus vornSetBusParams(vornHandle h, int64_t freq, uint32_t tseg1, uint32_t tseg2,
                                        uint32_t sjw, uint32_t samples, uint32_t syncmode) {
    // syncmode is not passed on: it appears in the trace but has no effect on the channel.
    const int status = set_bus_params(h, freq, tseg1, tseg2, sjw, samples);
    if (vornsim_tracing())
        vornsim_trace("vornSetBusParams(%d, %lld, %u, %u, %u, %u, %u) = %d", h, (long long)freq,
                      tseg1, tseg2, sjw, samples, syncmode, status);
    return status;
}

VORNSIM_API vornStatus vornSetBusParamsFd(vornHandle h, int64_t freq, uint32_t tseg1,
                                          uint32_t tseg2, uint32_t sjw) {
    const int status = set_bus_params_fd(h, freq, tseg1, tseg2, sjw);
    if (vornsim_tracing())
        vornsim_trace("vornSetBusParamsFd(%d, %lld, %u, %u, %u) = %d", h, (long long)freq, tseg1,
                      tseg2, sjw, status);
    return status;
}

VORNSIM_API vornStatus vornSetBusParamsFdTq(vornHandle h, vornBusParamsTq arbitration,
                                            vornBusParamsTq data) {
    const int status = set_bus_params_tq(h, arbitration, data);
    if (vornsim_tracing()) {
        // Two buffers, because both texts must exist at once when the line is put together.
        char arbitration_text[128], data_text[128];
        vornsim_trace("vornSetBusParamsFdTq(%d, %s, %s) = %d", h,
                      tq_text(arbitration, arbitration_text, sizeof arbitration_text),
                      tq_text(data, data_text, sizeof data_text), status);
    }
    return status;
}

VORNSIM_API vornStatus vornFlushReceiveQueue(vornHandle h) {
    const int status = flush_queue(vornsim_op_flush_receive, h);
    if (vornsim_tracing())
        vornsim_trace("vornFlushReceiveQueue(%d) = %d", h, status);
    return status;
}

VORNSIM_API vornStatus vornFlushTransmitQueue(vornHandle h) {
    // Shares flush_queue with the receive flush; the operation passed in selects the behaviour and
    // the fail rules that apply.
    const int status = flush_queue(vornsim_op_flush_transmit, h);
    if (vornsim_tracing())
        vornsim_trace("vornFlushTransmitQueue(%d) = %d", h, status);
    return status;
}

VORNSIM_API vornStatus vornSetBusOutputControl(vornHandle h, uint32_t mode) {
    const int status = set_output_control(h, mode);
    if (vornsim_tracing())
        vornsim_trace("vornSetBusOutputControl(%d, %u) = %d", h, mode, status);
    return status;
}

VORNSIM_API vornStatus vornIoCtl(vornHandle h, uint32_t function, void *buffer, uint32_t size) {
    char value[16] = "-"; // the value going in, read before the call may change it
    // At least 4 bytes are needed to read the word; otherwise the trace shows "-". A size of 8 is
    // traced with its first word although io_control then refuses it.
    if (vornsim_tracing() && buffer && size >= 4) {
        uint32_t word;
        memcpy(&word, buffer, 4);
        snprintf(value, sizeof value, "%u", word);
    }
    const int status = io_control(h, function, buffer, size);
    if (vornsim_tracing())
        vornsim_trace("vornIoCtl(%d, %u, %s, %u) = %d", h, function, value, size, status);
    return status;
}

VORNSIM_API vornStatus vornBusOn(vornHandle h) {
    const int status = bus_on(h);
    if (vornsim_tracing())
        vornsim_trace("vornBusOn(%d) = %d", h, status);
    return status;
}

VORNSIM_API vornStatus vornReadWait(vornHandle h, int64_t *id, void *data, uint32_t *dlc,
                                    uint32_t *flags, uint64_t *time, uint32_t timeout_ms) {
    // The trace shows the handle, the timeout and the status, but nothing of the frame.
    const int status = read_wait(h, id, data, dlc, flags, time, timeout_ms);
    if (vornsim_tracing())
        vornsim_trace("vornReadWait(%d, %u) = %d", h, timeout_ms, status);
    return status;
}

VORNSIM_API vornStatus vornTranslateBaud(int64_t *freq, uint32_t *tseg1, uint32_t *tseg2,
                                         uint32_t *sjw, uint32_t *samples, uint32_t *syncmode) {
    char value[24] = "-"; // the value going in
    // Formatted before the call, which gets the same pointer and may write through it. The longest
    // 64 bit number has 20 characters with its sign, so 24 bytes are enough.
    if (vornsim_tracing() && freq)
        snprintf(value, sizeof value, "%lld", (long long)*freq);
    const int status = translate_baud(freq, tseg1, tseg2, sjw, samples, syncmode);
    if (vornsim_tracing())
        vornsim_trace("vornTranslateBaud(%s) = %d", value, status);
    return status;
}

VORNSIM_API vornStatus vornClose(vornHandle h) {
    const int status = close_channel(h);
    if (vornsim_tracing())
        vornsim_trace("vornClose(%d) = %d", h, status);
    return status;
}

VORNSIM_API vornStatus vornRequestChipStatus(vornHandle h) {
    const int status = request_chip_status(h);
    if (vornsim_tracing())
        vornsim_trace("vornRequestChipStatus(%d) = %d", h, status);
    return status;
}

VORNSIM_API vornStatus vornReadStatus(vornHandle h, uint64_t *flags) {
    const int status = read_status(h, flags);
    if (vornsim_tracing())
        vornsim_trace("vornReadStatus(%d) = %d", h, status);
    return status;
}

VORNSIM_API vornStatus vornReadErrorCounters(vornHandle h, uint32_t *tx_errors, uint32_t *rx_errors,
                                             uint32_t *overruns) {
    const int status = read_error_counters(h, tx_errors, rx_errors, overruns);
    // The counter values are left out of the trace, so a reader of it sees only whether the call
    // succeeded.
    if (vornsim_tracing())
        vornsim_trace("vornReadErrorCounters(%d) = %d", h, status);
    return status;
}
