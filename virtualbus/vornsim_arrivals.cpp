// Traffic that arrives in real time: generated, paced flood, paced replay and clock frames.
#include "vornsim_arrivals.h"

#include "vornsim_clock.h"
#include "vornsim_world.h"

namespace {

constexpr uint64_t ns_per_s = 1000000000;

// A paced flood: frame k is due k / rate seconds after bus on and arrives at the whole
// millisecond at or after that, as a driver's receive queue that a millisecond interrupt
// fills; its receive time is the moment it was due.
uint64_t flood_due_ns(uint64_t k, uint32_t rate) {
    return k / rate * ns_per_s + k % rate * ns_per_s / rate;
}

uint64_t flood_arrival_ns(uint64_t k, uint32_t rate) { // rounded up to a whole millisecond
    const uint64_t ms = k / rate * 1000 + (k % rate * 1000 + rate - 1) / rate;
    return ms * vornsim_ns_per_ms;
}

uint64_t flood_frames_arrived_by(uint64_t ns, uint32_t rate) { // frames with k / rate <= ms
    const uint64_t ms = ns / vornsim_ns_per_ms;
    return ms / 1000 * rate + ms % 1000 * rate / 1000 + 1;
}

// Clock traffic: one frame at every whole multiple of the period on the real-time clock,
// carrying that moment in milliseconds since the Unix epoch (little-endian), so that
// captures made at once by separate processes can be paired. The real-time clock is read
// once, at bus on, beside the monotonic one, and the moments are placed on the monotonic
// clock from there: receive times then count real time exactly, and a step of the
// real-time clock later on (someone setting the time) moves nothing.
constexpr int64_t clock_frame_id = 0x7c0; // classic, 8 bytes: tshark shows it as plain data

uint64_t clock_arrival_ns(const vornsim_channel &ch) {
    return ch.clock_next_ms * vornsim_ns_per_ms - ch.bus_on_real_ns;
}

vornsim_frame clock_frame(uint64_t moment_ms) {
    vornsim_frame frame = {};
    frame.id = clock_frame_id;
    frame.dlc = 8;
    for (int i = 0; i < 8; i++)
        frame.data[i] = uint8_t(moment_ms >> (8 * i));
    return frame;
}

uint64_t replay_arrival_ns(vornsim_channel &ch) {
    const vornsim_frame *frame;
    uint64_t offset_us;
    return vornsim_replay_peek(&ch.replay, &frame, &offset_us) == 1 ? offset_us * vornsim_ns_per_us
                                                                    : vornsim_never;
}

uint64_t skip_flood(vornsim_channel &ch, const vornsim_channel_config &config, uint64_t until) {
    uint64_t arrived = flood_frames_arrived_by(until, config.flood_rate);
    if (arrived > config.flood_count)
        arrived = config.flood_count;
    const uint64_t skipped = arrived > ch.flood_next ? arrived - ch.flood_next : 0;
    ch.flood_next += skipped;
    return skipped;
}

uint64_t skip_clock(vornsim_channel &ch, uint32_t period_ms, uint64_t until) {
    if (clock_arrival_ns(ch) > until)
        return 0;
    const uint64_t last_ms = (until + ch.bus_on_real_ns) / vornsim_ns_per_ms;
    const uint64_t skipped = (last_ms - ch.clock_next_ms) / period_ms + 1;
    ch.clock_next_ms += skipped * period_ms;
    return skipped;
}

uint64_t skip_replay(vornsim_channel &ch, uint64_t until) {
    uint64_t skipped = 0;
    for (; replay_arrival_ns(ch) <= until; skipped++)
        vornsim_replay_take(&ch.replay);
    return skipped;
}

} // namespace

uint64_t vornsim_ticks(int c, uint64_t ns_since_bus_on) {
    return ns_since_bus_on / vornsim_ns_per_us / g_vornsim.channel[c].timer_scale_us;
}

bool vornsim_arrivals_timed(int c) {
    const vornsim_channel_config &config = g_vornsim.config[c];
    switch (config.traffic) {
    case vornsim_traffic_generated:
    case vornsim_traffic_clock:
        return true;
    case vornsim_traffic_flood:
        return config.flood_rate != 0;
    case vornsim_traffic_replay:
        return !config.replay_fast;
    case vornsim_traffic_script:
        return false;
    }
    return false;
}

uint64_t vornsim_arrival_next_ns(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    switch (config.traffic) {
    case vornsim_traffic_generated:
        return vornsim_generator_next_due(&ch.generator);
    case vornsim_traffic_clock:
        return clock_arrival_ns(ch);
    case vornsim_traffic_flood:
        return ch.flood_next < config.flood_count
                   ? flood_arrival_ns(ch.flood_next, config.flood_rate)
                   : vornsim_never;
    case vornsim_traffic_replay:
        return replay_arrival_ns(ch);
    case vornsim_traffic_script:
        break;
    }
    return vornsim_never;
}

void vornsim_arrival_take(int c, vornsim_frame *frame, uint64_t *time) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    uint64_t due_ns = 0;
    switch (config.traffic) {
    case vornsim_traffic_generated:
        vornsim_generator_take(&ch.generator, frame, &due_ns);
        break;
    case vornsim_traffic_clock:
        due_ns = clock_arrival_ns(ch);
        *frame = clock_frame(ch.clock_next_ms);
        ch.clock_next_ms += config.clock_period_ms;
        break;
    case vornsim_traffic_flood:
        due_ns = flood_due_ns(ch.flood_next, config.flood_rate);
        *frame = vornsim_flood_frame(ch.flood_next++, config.flood_kind);
        break;
    case vornsim_traffic_replay: {
        const vornsim_frame *next;
        uint64_t offset_us;
        vornsim_replay_peek(&ch.replay, &next, &offset_us);
        *frame = *next;
        *time = offset_us / ch.timer_scale_us;
        vornsim_replay_take(&ch.replay);
        return;
    }
    case vornsim_traffic_script:
        break;
    }
    *time = vornsim_ticks(c, due_ns);
}

uint64_t vornsim_arrival_skip(int c, uint64_t until_ns) {
    vornsim_channel &ch = g_vornsim.channel[c];
    const vornsim_channel_config &config = g_vornsim.config[c];
    switch (config.traffic) {
    case vornsim_traffic_generated:
        return vornsim_generator_skip(&ch.generator, until_ns);
    case vornsim_traffic_clock:
        return skip_clock(ch, config.clock_period_ms, until_ns);
    case vornsim_traffic_flood:
        return skip_flood(ch, config, until_ns);
    case vornsim_traffic_replay:
        return skip_replay(ch, until_ns);
    case vornsim_traffic_script:
        break;
    }
    return 0;
}
