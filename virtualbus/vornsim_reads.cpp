// Reads of a channel on the bus: each traffic source's next frame, waited for in real time.
#include "vornsim_reads.h"

#include "vornsim_clock.h"
#include "vornsim_status.h"
#include "vornsim_world.h"

namespace {

constexpr int no_frame = -2;                 // vornERR_NOMSG
constexpr uint64_t flood_clock_every = 1024; // flood frames between two looks at the clock

uint64_t ticks(const vornsim_channel &ch, uint64_t ns_since_bus_on) {
    return ns_since_bus_on / vornsim_ns_per_us / ch.timer_scale_us;
}

// Sleeps until due_ns when that comes within the wait; returns false after sleeping the
// whole wait instead.
bool wait_for(uint64_t due_ns, uint32_t timeout_ms) {
    const uint64_t deadline = vornsim_now_ns() + timeout_ms * vornsim_ns_per_ms;
    if (due_ns > deadline) {
        vornsim_sleep_until_ns(deadline);
        return false;
    }
    vornsim_sleep_until_ns(due_ns);
    return true;
}

int quiet_bus(uint32_t timeout_ms) {
    vornsim_sleep_until_ns(vornsim_now_ns() + timeout_ms * vornsim_ns_per_ms);
    return no_frame;
}

int read_generated(vornsim_channel &ch, uint32_t timeout_ms, vornsim_frame *frame, uint64_t *time) {
    const uint64_t due = ch.bus_on_ns + vornsim_generator_next_due(&ch.generator);
    if (!wait_for(due, timeout_ms))
        return no_frame;
    uint64_t due_since_bus_on;
    vornsim_generator_take(&ch.generator, vornsim_now_ns() - ch.bus_on_ns, frame,
                           &due_since_bus_on);
    *time = ticks(ch, due_since_bus_on);
    return 0;
}

int read_replay(vornsim_channel &ch, bool fast, uint32_t timeout_ms, vornsim_frame *frame,
                uint64_t *time) {
    const vornsim_frame *next;
    uint64_t offset_us;
    const int found = vornsim_replay_peek(&ch.replay, &next, &offset_us);
    if (found <= 0)
        return found < 0 ? found : quiet_bus(timeout_ms);
    if (!fast && !wait_for(ch.bus_on_ns + offset_us * vornsim_ns_per_us, timeout_ms))
        return no_frame;
    *frame = *next;
    *time = offset_us / ch.timer_scale_us;
    vornsim_replay_take(&ch.replay);
    return 0;
}

// A paced flood: frame k is due k / rate seconds after bus on. The source works like a
// driver's receive queue that a millisecond interrupt fills: it looks at the clock only
// when the frames it released are used up, releases every frame due by the last whole
// millisecond, and otherwise sleeps until the millisecond at which the next one is due.
uint64_t flood_frames_due_by_ms(uint64_t ms, uint32_t rate) {
    return ms / 1000 * rate + ms % 1000 * rate / 1000 + 1;
}

uint64_t flood_due_ms(uint64_t k, uint32_t rate) { // rounded up to a whole millisecond
    return k / rate * 1000 + (k % rate * 1000 + rate - 1) / rate;
}

void release_due_flood_frames(vornsim_channel &ch, uint32_t rate, uint64_t now_ns) {
    ch.flood_released = flood_frames_due_by_ms((now_ns - ch.bus_on_ns) / vornsim_ns_per_ms, rate);
}

// Returns false when frame k is not due within the wait (after sleeping the whole wait).
bool wait_for_paced_frame(vornsim_channel &ch, uint32_t rate, uint64_t k, uint32_t timeout_ms) {
    if (k < ch.flood_released)
        return true;
    release_due_flood_frames(ch, rate, vornsim_now_ns());
    if (k < ch.flood_released)
        return true;
    const uint64_t due_ns = ch.bus_on_ns + flood_due_ms(k, rate) * vornsim_ns_per_ms;
    if (!wait_for(due_ns, timeout_ms))
        return false;
    release_due_flood_frames(ch, rate, due_ns);
    return true;
}

int read_flood(vornsim_channel &ch, const vornsim_channel_config &config, uint32_t timeout_ms,
               vornsim_frame *frame, uint64_t *time) {
    if (ch.flood_next >= config.flood_count)
        return config.flood_end;
    const uint64_t k = ch.flood_next;
    const uint32_t rate = config.flood_rate;
    if (rate != 0 && !wait_for_paced_frame(ch, rate, k, timeout_ms))
        return no_frame;
    ch.flood_next++;
    if (rate != 0)
        ch.flood_time = ticks(ch, k / rate * 1000000000u + k % rate * 1000000000u / rate);
    else if (k % flood_clock_every == 0)
        ch.flood_time = ticks(ch, vornsim_now_ns() - ch.bus_on_ns);
    *frame = vornsim_flood_frame(k, config.flood_kind);
    *time = ch.flood_time;
    return 0;
}

// Clock traffic: one frame at every whole multiple of the period on the real-time clock,
// due when that moment comes, carrying the moment in milliseconds since the Unix epoch
// (little-endian) so that captures made at once by separate processes can be paired. The
// real-time clock is read once, at bus on, beside the monotonic one, and the moments are
// placed on the monotonic clock from there: receive times then count real time exactly, and
// a step of the real-time clock later on (someone setting the time) moves nothing.
constexpr int64_t clock_frame_id = 0x7c0; // classic, 8 bytes: tshark shows it as plain data

uint64_t first_clock_moment_ms(uint64_t real_ns, uint32_t period_ms) { // at or after real_ns
    const uint64_t period_ns = period_ms * vornsim_ns_per_ms;
    return (real_ns + period_ns - 1) / period_ns * period_ms;
}

vornsim_frame clock_frame(uint64_t moment_ms) {
    vornsim_frame frame = {};
    frame.id = clock_frame_id;
    frame.dlc = 8;
    for (int i = 0; i < 8; i++)
        frame.data[i] = uint8_t(moment_ms >> (8 * i));
    return frame;
}

int read_clock(vornsim_channel &ch, uint32_t period_ms, uint32_t timeout_ms, vornsim_frame *frame,
               uint64_t *time) {
    const uint64_t since_bus_on_ns = ch.clock_next_ms * vornsim_ns_per_ms - ch.bus_on_real_ns;
    if (!wait_for(ch.bus_on_ns + since_bus_on_ns, timeout_ms))
        return no_frame;
    *frame = clock_frame(ch.clock_next_ms);
    *time = ticks(ch, since_bus_on_ns);
    ch.clock_next_ms += period_ms;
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

} // namespace

int vornsim_start_traffic(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    ch.bus_on_ns = vornsim_now_ns();
    ch.flood_next = 0;
    ch.flood_released = 0;
    if (config.traffic == vornsim_traffic_clock) {
        ch.bus_on_real_ns = vornsim_real_now_ns();
        ch.clock_next_ms = first_clock_moment_ms(ch.bus_on_real_ns, config.clock_period_ms);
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
    const vornsim_channel_config &config = g_vornsim.config[c];
    int status = 0;
    *delivered = false;
    switch (config.traffic) {
    case vornsim_traffic_generated:
        status = read_generated(ch, timeout_ms, frame, time);
        break;
    case vornsim_traffic_replay:
        status = read_replay(ch, config.replay_fast, timeout_ms, frame, time);
        break;
    case vornsim_traffic_flood:
        status = read_flood(ch, config, timeout_ms, frame, time);
        break;
    case vornsim_traffic_clock:
        status = read_clock(ch, config.clock_period_ms, timeout_ms, frame, time);
        break;
    case vornsim_traffic_script:
        return read_script(ch, config, timeout_ms, frame, time, delivered);
    }
    *delivered = status == 0;
    return status;
}
