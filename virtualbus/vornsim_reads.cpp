// Reads of a channel on the bus: from its receive queue, or of traffic made on demand.
#include "vornsim_reads.h"

#include "vornsim_arrivals.h"
#include "vornsim_clock.h"
#include "vornsim_status.h"
#include "vornsim_timeline.h"
#include "vornsim_world.h"

namespace {

constexpr int no_frame = -2;                 // vornERR_NOMSG
constexpr uint64_t flood_clock_every = 1024; // flood frames between two looks at the clock

int quiet_bus(uint32_t timeout_ms) {
    vornsim_sleep_until_ns(vornsim_now_ns() + timeout_ms * vornsim_ns_per_ms);
    return no_frame;
}

// What a read finds when the queue is empty and no more traffic will arrive: the end
// status of a paced flood at once, the failure of a replay whose file turned bad, or
// otherwise a quiet bus.
bool traffic_ended(int c, int *status) {
    const vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    if (config.traffic == vornsim_traffic_flood && ch.flood_next >= config.flood_count) {
        *status = config.flood_end;
        return true;
    }
    *status = vornsimERR_REPLAY_FILE;
    return config.traffic == vornsim_traffic_replay && ch.replay.broken;
}

// Traffic that arrives on its own: the bus is taken up to now, and the oldest frame in the
// queue is read; with none, the read sleeps until the next event, or for the whole wait
// when that comes later (-2). So a reader that keeps up with a paced flood wakes about once
// a millisecond, and gets the frames of that millisecond back to back.
int read_arrivals(int c, uint32_t timeout_ms, vornsim_frame *frame, uint64_t *time) {
    vornsim_channel &ch = g_vornsim.channel[c];
    uint64_t now = vornsim_now_ns();
    const uint64_t deadline = now + timeout_ms * vornsim_ns_per_ms;
    for (;;) {
        vornsim_timeline_advance(c, now - ch.bus_on_ns);
        if (vornsim_queue_take(&ch.queue, frame, time))
            return 0;
        int status;
        if (traffic_ended(c, &status))
            return status;
        const uint64_t next = vornsim_timeline_next_ns(c);
        if (next == vornsim_never || ch.bus_on_ns + next > deadline) {
            vornsim_sleep_until_ns(deadline);
            return no_frame;
        }
        now = ch.bus_on_ns + next;
        vornsim_sleep_until_ns(now);
    }
}

int read_fast_replay(vornsim_channel &ch, uint32_t timeout_ms, vornsim_frame *frame,
                     uint64_t *time) {
    const vornsim_frame *next;
    uint64_t offset_us;
    const int found = vornsim_replay_peek(&ch.replay, &next, &offset_us);
    if (found <= 0)
        return found < 0 ? found : quiet_bus(timeout_ms);
    *frame = *next;
    *time = offset_us / ch.timer_scale_us;
    vornsim_replay_take(&ch.replay);
    return 0;
}

// An unpaced flood: frame after frame as fast as they are read, none lost.
int read_flood(int c, vornsim_frame *frame, uint64_t *time) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    if (ch.flood_next >= config.flood_count)
        return config.flood_end;
    const uint64_t k = ch.flood_next++;
    if (k % flood_clock_every == 0)
        ch.flood_time = vornsim_ticks(c, vornsim_now_ns() - ch.bus_on_ns);
    *frame = vornsim_flood_frame(k, config.flood_kind);
    *time = ch.flood_time;
    return 0;
}

void next_script_entry(vornsim_channel &ch) {
    ch.script_cursor = g_vornsim_script[ch.script_cursor].next;
    ch.script_timeouts = 0;
}

int read_script(vornsim_channel &ch, const vornsim_channel_config &config, uint32_t timeout_ms,
                vornsim_frame *frame, uint64_t *time, bool *delivered) {
    if (ch.script_cursor < 0)
        return config.script_has_end ? config.script_end : quiet_bus(timeout_ms);
    const vornsim_script_entry &entry = g_vornsim_script[ch.script_cursor];
    switch (entry.kind) {
    case vornsim_script_frame:
        *frame = entry.frame;
        *time = entry.time;
        *delivered = true;
        next_script_entry(ch);
        return 0;
    case vornsim_script_timeout:
        if (++ch.script_timeouts == entry.count)
            next_script_entry(ch);
        return no_frame;
    case vornsim_script_status:
        next_script_entry(ch);
        return entry.status;
    }
    return entry.status;
}

// Traffic that a read makes on demand: an unpaced flood, a replay `fast`, a script.
int read_on_demand(int c, uint32_t timeout_ms, vornsim_frame *frame, uint64_t *time,
                   bool *delivered) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    if (config.traffic == vornsim_traffic_script)
        return read_script(ch, config, timeout_ms, frame, time, delivered);
    const int status = config.traffic == vornsim_traffic_flood
                           ? read_flood(c, frame, time)
                           : read_fast_replay(ch, timeout_ms, frame, time);
    *delivered = status == 0;
    return status;
}

} // namespace

int vornsim_start_traffic(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    ch.bus_on_ns = vornsim_now_ns();
    ch.flood_next = 0;
    vornsim_timeline_start(c);
    if (config.traffic == vornsim_traffic_clock) {
        ch.bus_on_real_ns = vornsim_real_now_ns();
        const uint64_t period_ns = config.clock_period_ms * vornsim_ns_per_ms;
        ch.clock_next_ms = (ch.bus_on_real_ns + period_ns - 1) / period_ns * config.clock_period_ms;
    }
    if (config.traffic == vornsim_traffic_generated)
        vornsim_generator_start(&ch.generator, ch.fd_mode, ch.bps, ch.data_bps);
    if (config.traffic == vornsim_traffic_replay)
        return vornsim_replay_start(&ch.replay, config.replay_path, config.replay_loop);
    return 0;
}

void vornsim_stop_traffic(int c) {
    vornsim_replay_stop(&g_vornsim.channel[c].replay);
}

int vornsim_read_frame(int c, uint32_t timeout_ms, vornsim_frame *frame, uint64_t *time,
                       bool *delivered) {
    vornsim_channel &ch = g_vornsim.channel[c];
    *delivered = ch.queue.count > 0 && vornsim_queue_take(&ch.queue, frame, time);
    if (*delivered) // without a look at the clock
        return 0;
    if (vornsim_arrivals_timed(c)) {
        const int status = read_arrivals(c, timeout_ms, frame, time);
        *delivered = status == 0;
        return status;
    }
    if (g_vornsim.config[c].fault_count > 0) { // faults beside traffic made on demand
        vornsim_timeline_advance(c, vornsim_now_ns() - ch.bus_on_ns);
        *delivered = vornsim_queue_take(&ch.queue, frame, time);
        if (*delivered)
            return 0;
    }
    const int status = read_on_demand(c, timeout_ms, frame, time, delivered);
    if (*delivered && ch.health.rec > 0) // a frame received lowers the receive error counter
        vornsim_timeline_received(c, *frame);
    return status;
}
