// The world of the virtual bus: channels, data items, traffic, scripts, failures, open channels.
//
// Its channels with their data items and traffic, the scripted reads, the injected failures, and
// the state of every open channel: one global record, reset to the default world by every
// vornInitializeLibrary.
#ifndef VORNSIM_WORLD_H
#define VORNSIM_WORLD_H

#include "vornsim_faults.h"
#include "vornsim_flood.h"
#include "vornsim_health.h"
#include "vornsim_queue.h"
#include "vornsim_replay.h"
#include "vornsim_traffic.h"

#include <stdint.h>

constexpr int vornsim_max_channels = 64;
constexpr int vornsim_default_channel_count = 2;
constexpr int vornsim_text_size = 256;     // texts: at most 255 bytes and a NUL
constexpr int vornsim_path_size = 1024;    // a replay path once joined to the config folder
constexpr int vornsim_max_item_faults = 8; // `item ... fail` lines per channel
constexpr int vornsim_max_fail_rules = 32; // `fail` lines
constexpr int vornsim_max_script = 16384;  // scripted results of all channels together
constexpr int64_t vornsim_max_flood_rate = 10000000;      // frames per second of a paced flood
constexpr int64_t vornsim_max_clock_period_ms = 86400000; // clock traffic: one frame a day
constexpr uint32_t vornsim_default_timer_scale_us = 1000;

// The nineteen operations of the bus library, in the order of its interface.
enum vornsim_op {
    vornsim_op_initialize,
    vornsim_op_channel_count,
    vornsim_op_channel_data,
    vornsim_op_error_text,
    vornsim_op_open,
    vornsim_op_bus_params,
    vornsim_op_bus_params_fd,
    vornsim_op_bus_params_fd_tq,
    vornsim_op_flush_receive,
    vornsim_op_flush_transmit,
    vornsim_op_output_control,
    vornsim_op_ioctl,
    vornsim_op_bus_on,
    vornsim_op_read,
    vornsim_op_translate_baud,
    vornsim_op_close,
    vornsim_op_request_chip_status,
    vornsim_op_read_status,
    vornsim_op_read_error_counters,
    vornsim_op_count
};

// Function names of the operations, as `fail` lines and trace lines write them.
extern const char *const vornsim_op_names[vornsim_op_count];

enum vornsim_traffic_kind {
    vornsim_traffic_generated,
    vornsim_traffic_replay,
    vornsim_traffic_flood,
    vornsim_traffic_script,
    vornsim_traffic_clock,
};

enum vornsim_script_kind { vornsim_script_frame, vornsim_script_timeout, vornsim_script_status };

// One scripted read result; the entries of a channel are chained through `next`.
struct vornsim_script_entry {
    vornsim_script_kind kind;
    uint32_t count; // timeout: reads that return -2 at once
    int32_t status; // status: what the read returns
    uint64_t time;  // frame: receive time, returned as is
    vornsim_frame frame;
    int32_t next; // next entry of the same channel, -1 at the end
};

struct vornsim_item_fault {
    int32_t item;
    int32_t status;
};

// What the configuration file says about one channel.
struct vornsim_channel_config {
    uint32_t cap;
    uint32_t cap_ex[4];
    uint32_t card_type;
    int32_t chan_no_on_card;
    int64_t serial;
    char manufacturer[vornsim_text_size];
    char description[vornsim_text_size];
    vornsim_item_fault item_faults[vornsim_max_item_faults];
    int item_fault_count;
    int32_t handle; // -1: handles are numbered in order of opening
    vornsim_traffic_kind traffic;
    char replay_path[vornsim_path_size];
    bool replay_fast;
    bool replay_loop;
    uint64_t flood_count;
    vornsim_flood_kind flood_kind;
    int32_t flood_end;
    uint32_t flood_rate;      // frames per second; 0: back to back
    uint32_t clock_period_ms; // clock traffic: a frame at every whole multiple of it
    int32_t script_first;     // -1: no scripted result
    int32_t script_last;
    bool script_has_end;
    int32_t script_end;
    uint32_t queue_size; // frames the receive queue holds
    vornsim_fault faults[vornsim_max_faults];
    int fault_count;
};

// The state of one channel while it is open.
struct vornsim_channel {
    bool open;
    bool fd_mode; // opened with 0x400
    bool on_bus;
    int32_t handle;
    uint32_t timer_scale_us;
    int64_t bps;      // nominal bit rate
    int64_t data_bps; // CAN FD data phase
    uint64_t bus_on_ns;
    uint64_t bus_on_real_ns; // clock traffic: the real-time clock read beside bus_on_ns
    uint64_t clock_next_ms;  // clock traffic: the real moment of the next frame
    vornsim_generator generator;
    vornsim_replay replay;
    uint64_t flood_next;      // number of the next flood frame
    uint64_t flood_time;      // receive time of an unpaced flood, refreshed every 1024 frames
    int32_t script_cursor;    // next scripted result, -1 once used up
    uint32_t script_timeouts; // timeouts already returned from the current entry
    bool silent;              // the node sends nothing: no frames, no error flags, no acks
    vornsim_queue queue;
    vornsim_health health;
    uint64_t fault_next[vornsim_max_faults]; // number of each fault line's next event
    uint64_t answer_ns; // a requested chip status reaches the library then; UINT64_MAX: none
};

// `fail <operation> <status> [call <n>]`
struct vornsim_fail_rule {
    vornsim_op op;
    int32_t status;
    uint64_t call; // 0: every call
};

struct vornsim_world {
    bool initialized;
    bool config_refused; // a bad configuration file: no channels at all
    int channel_count;
    bool channels_fail_set;
    int32_t channels_fail;
    vornsim_fail_rule rules[vornsim_max_fail_rules];
    int rule_count;
    uint64_t calls[vornsim_op_count]; // since the last vornInitializeLibrary
    int32_t next_handle;
    int32_t script_used;
    // Channels 0..channels_in_use-1 have their defaults (and what a scenario set); the others
    // are all zero and have not been used since the last reset. Every loop over channels
    // stops there, so that a program start touches only the memory of the channels it has,
    // not all 64 (about 180 KB, each page of it a page fault).
    int channels_in_use;
    // The channel arrays stay last: a reset clears what comes before them whole.
    vornsim_channel_config config[vornsim_max_channels];
    vornsim_channel channel[vornsim_max_channels];
};

extern vornsim_world g_vornsim;
extern vornsim_script_entry g_vornsim_script[vornsim_max_script];

// Closes every open channel and makes the default world: two channels, generated traffic,
// no failures, no script. vornInitializeLibrary's own call count survives.
void vornsim_reset_world();

// Gives the default data items to the channels below `count` that do not have them yet.
void vornsim_use_channels(int count);

// The default data items of channel c (channels 0 and 1 of the default world, classic-only
// defaults for the others).
void vornsim_default_channel(int c, vornsim_channel_config *config);

// Counts a call of `op` and returns true with *status set when a `fail` rule fires for it.
bool vornsim_fail_rule_fires(vornsim_op op, int *status);

// The channel index of an open handle, or -1.
int vornsim_channel_of_handle(int32_t handle);

// The handle for channel c, which is about to be opened: the configured one, or the next
// number not configured for another channel.
int32_t vornsim_next_handle(int c);

// The first entry of channel c's receive queue in the pool: the channels before it hold
// theirs below. Needs c below the channel count.
uint32_t vornsim_queue_region(int c);

// Appends a scripted result to channel c. Returns false when the pool is full.
bool vornsim_script_append(int c, const vornsim_script_entry &entry);

#endif
