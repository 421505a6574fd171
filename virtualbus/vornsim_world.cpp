// The world of the virtual bus: the default world, its handles, failure rules and scripts.
#include "vornsim_world.h"

#include "vornsim_status.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

vornsim_world g_vornsim;
vornsim_script_entry g_vornsim_script[vornsim_max_script];

const char *const vornsim_op_names[vornsim_op_count] = {
    "vornInitializeLibrary",
    "vornGetNumberOfChannels",
    "vornGetChannelData",
    "vornGetErrorText",
    "vornOpenChannel",
    "vornSetBusParams",
    "vornSetBusParamsFd",
    "vornSetBusParamsFdTq",
    "vornFlushReceiveQueue",
    "vornFlushTransmitQueue",
    "vornSetBusOutputControl",
    "vornIoCtl",
    "vornBusOn",
    "vornReadWait",
    "vornTranslateBaud",
    "vornClose",
    "vornRequestChipStatus",
    "vornReadStatus",
    "vornReadErrorCounters",
};

namespace {

constexpr uint32_t default_card_type = 1; // the virtual card
constexpr int64_t default_serial = 1001;  // of the one virtual card all channels sit on
constexpr uint32_t cap_can_fd = 0x80000;  // capability word: CAN FD
constexpr uint32_t cap_ex_tq = 0x1;       // extended capability word 0: time quanta
const char default_manufacturer[] = "Orvane Virtual Bus";

// Skips numbers configured for a channel in use and consumes the one it returns, so a closed
// handle is not dealt out again before a reset. With channel 1 configured as 0, the first call
// returns 1.
int next_unconfigured_handle() {
    for (;; g_vornsim.next_handle++) {
        bool configured = false;
        for (int c = 0; c < g_vornsim.channels_in_use; c++)
            configured = configured || g_vornsim.config[c].handle == g_vornsim.next_handle;
        if (!configured)
            return g_vornsim.next_handle++;
    }
}

} // namespace

void vornsim_default_channel(int c, vornsim_channel_config *config) {
    *config = {};
    const bool fd = c == 0;
    config->cap = fd ? cap_can_fd : 0;
    config->cap_ex[0] = fd ? cap_ex_tq : 0;
    config->card_type = default_card_type;
    config->chan_no_on_card = c;
    config->serial = default_serial;
    snprintf(config->manufacturer, sizeof config->manufacturer, "%s", default_manufacturer);
    snprintf(config->description, sizeof config->description, "Virtual CAN%s channel %d",
             fd ? " FD" : "", c);
    config->handle = -1;
    config->traffic = vornsim_traffic_generated;
    config->flood_kind = vornsim_flood_mix;
    config->flood_end = vornsimERR_FLOOD_END;
    config->script_first = -1;
    config->script_last = -1;
    config->queue_size = vornsim_default_queue_size;
}

// Only ever grows the range, so channels already in use keep their settings. The count must not
// exceed vornsim_max_channels.
void vornsim_use_channels(int count) {
    for (int c = g_vornsim.channels_in_use; c < count; c++)
        vornsim_default_channel(c, &g_vornsim.config[c]);
    if (count > g_vornsim.channels_in_use)
        g_vornsim.channels_in_use = count;
}

void vornsim_reset_world() {
    // Copied because the first memset clears channels_in_use, which the later ones still need as
    // their size.
    const int in_use = g_vornsim.channels_in_use;
    for (int c = 0; c < in_use; c++)
        vornsim_replay_stop(&g_vornsim.channel[c].replay);
    const uint64_t initialize_calls = g_vornsim.calls[vornsim_op_initialize];
    memset(&g_vornsim, 0, offsetof(vornsim_world, config));
    memset(g_vornsim.config, 0, in_use * sizeof g_vornsim.config[0]);
    memset(g_vornsim.channel, 0, in_use * sizeof g_vornsim.channel[0]);
    g_vornsim.calls[vornsim_op_initialize] = initialize_calls;
    g_vornsim.channel_count = vornsim_default_channel_count;
    vornsim_use_channels(vornsim_default_channel_count);
}

bool vornsim_fail_rule_fires(vornsim_op op, int *status) {
    // Counted before the rules are checked, so the first call is number 1 and a rule for call 3
    // fires on the third. The earliest matching rule wins; without a match *status stays
    // untouched.
    const uint64_t call = ++g_vornsim.calls[op];
    for (int i = 0; i < g_vornsim.rule_count; i++) {
        const vornsim_fail_rule &rule = g_vornsim.rules[i];
        if (rule.op == op && (rule.call == 0 || rule.call == call)) {
            *status = rule.status;
            return true;
        }
    }
    return false;
}

int vornsim_channel_of_handle(int32_t handle) {
    static int last = 0; // a capture reads one handle over and over
    if (handle < 0)
        return -1;
    const vornsim_channel &cached = g_vornsim.channel[last];
    // The open test matters: a closed or reset channel may still hold a matching number, such as 0
    // after zeroing.
    if (cached.open && cached.handle == handle)
        return last;
    for (int c = 0; c < g_vornsim.channels_in_use; c++) {
        if (g_vornsim.channel[c].open && g_vornsim.channel[c].handle == handle) {
            last = c;
            return c;
        }
    }
    return -1;
}

int32_t vornsim_next_handle(int c) {
    const int32_t configured = g_vornsim.config[c].handle;
    return configured >= 0 ? configured : next_unconfigured_handle();
}

uint32_t vornsim_queue_region(int c) {
    uint32_t first = 0;
    for (int i = 0; i < c; i++)
        first += g_vornsim.config[i].queue_size;
    return first;
}

bool vornsim_script_append(int c, const vornsim_script_entry &entry) {
    if (g_vornsim.script_used == vornsim_max_script)
        return false;
    // Channels share one pool: appends for channels 0, 1, 0 take indexes 0, 1, 2, and entry 0 then
    // links to 2.
    const int32_t index = g_vornsim.script_used++;
    g_vornsim_script[index] = entry;
    g_vornsim_script[index].next = -1;
    vornsim_channel_config &config = g_vornsim.config[c];
    if (config.script_last >= 0)
        g_vornsim_script[config.script_last].next = index;
    else
        config.script_first = index;
    config.script_last = index;
    return true;
}
