// A channel's bus as time goes by: events in time order, into the controller and the queue.
#include "vornsim_timeline.h"

#include "vorn.h"
#include "vornsim_arrivals.h"
#include "vornsim_clock.h"
#include "vornsim_world.h"

namespace {

constexpr uint64_t answer_delay_ns = 2 * vornsim_ns_per_ms; // a requested status on its way
constexpr uint64_t ns_per_s = 1000000000;

uint64_t since_bus_on(const vornsim_channel &ch) {
    return vornsim_now_ns() - ch.bus_on_ns;
}

// A frame of the node's own waits for an acknowledgement that never comes.
bool transmit_pending(int c, uint64_t t) {
    const vornsim_channel_config &config = g_vornsim.config[c];
    bool pending = false;
    for (int i = 0; i < config.fault_count; i++)
        pending = pending || (config.faults[i].kind == vornsim_fault_unacknowledged &&
                              vornsim_fault_running(config.faults[i], t));
    return pending && !g_vornsim.channel[c].silent;
}

void report(int c, uint64_t t) {
    vornsim_health_report(&g_vornsim.channel[c].health, transmit_pending(c, t));
}

// 128 occurrences of 11 recessive bits at the nominal bit rate.
uint64_t recovery_ns(const vornsim_channel &ch) {
    return vornsim_recovery_bits * ns_per_s / uint64_t(ch.bps);
}

uint64_t next_fault_ns(int c, int *which) {
    const vornsim_channel_config &config = g_vornsim.config[c];
    uint64_t next = vornsim_never;
    for (int i = 0; i < config.fault_count; i++) {
        const uint64_t due =
            vornsim_fault_due_ns(config.faults[i], g_vornsim.channel[c].fault_next[i]);
        if (due < next) {
            next = due;
            *which = i;
        }
    }
    return next;
}

// A recovery from bus off or an answer to a request.
uint64_t next_timer_ns(const vornsim_channel &ch) {
    const uint64_t recovery = ch.health.bus_off ? ch.health.recovery_ns : vornsim_never;
    return recovery < ch.answer_ns ? recovery : ch.answer_ns;
}

// The node received `frames` frames: the receive error counter goes down.
void receive(int c, uint64_t frames) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (ch.silent || ch.health.rec == 0 || frames == 0)
        return;
    const int before = vornsim_health_state(ch.health);
    vornsim_health_received(&ch.health, frames);
    if (vornsim_health_state(ch.health) != before)
        report(c, since_bus_on(ch));
}

// Frames that arrive up to `until` while the node is bus off never reach it; while the
// queue is full they reach the node and are lost in the queue.
void traffic_arrives(int c, uint64_t until) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (ch.health.bus_off) {
        vornsim_arrival_skip(c, until);
        return;
    }
    if (vornsim_queue_full(&ch.queue)) {
        const uint64_t lost = vornsim_arrival_skip(c, until);
        receive(c, lost);
        vornsim_queue_lose(&ch.queue, lost);
        return;
    }
    vornsim_frame frame;
    uint64_t time;
    vornsim_arrival_take(c, &frame, &time);
    if (!(frame.flags & vornMSG_ERROR_FRAME))
        receive(c, 1);
    vornsim_queue_arrive(&ch.queue, frame, time);
}

void error_frame_arrives(int c, uint32_t causes, uint64_t t) {
    vornsim_frame frame = {};
    frame.flags = vornMSG_ERROR_FRAME | causes;
    vornsim_queue_arrive(&g_vornsim.channel[c].queue, frame, vornsim_ticks(c, t));
}

// One event of a fault line at t. A node that is bus off neither sends nor receives, and a
// silent one sends nothing (no frames, no error flags): it still sees the bus's errors, and
// its counters stay as they are, as a listen-only controller's do.
void fault_happens(int c, const vornsim_fault &f, uint64_t t) {
    vornsim_channel &ch = g_vornsim.channel[c];
    vornsim_health &h = ch.health;
    const bool sending = f.kind != vornsim_fault_errors || vornsim_fault_transmit_error(f);
    if (h.bus_off || (sending && ch.silent))
        return;
    const int before = vornsim_health_state(h);
    switch (f.kind) {
    case vornsim_fault_errors:
        if (sending)
            vornsim_health_transmit_error(&h);
        else if (!ch.silent)
            vornsim_health_receive_error(&h, f.only_here);
        error_frame_arrives(c, f.causes, t);
        break;
    case vornsim_fault_sends:
        vornsim_health_sent(&h);
        break;
    case vornsim_fault_unacknowledged:
        vornsim_health_unacknowledged(&h);
        error_frame_arrives(c, 0, t); // no acknowledgement: not a cause the flags can name
        break;
    }
    if (h.bus_off)
        h.recovery_ns = t + recovery_ns(ch);
    if (f.kind != vornsim_fault_sends || vornsim_health_state(h) != before)
        report(c, t); // with every error frame, and at every change of state
}

// A recovery from bus off or the answer to a request, at t.
void timer_fires(int c, uint64_t t) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (ch.health.bus_off && ch.health.recovery_ns == t)
        vornsim_health_recover(&ch.health);
    else
        ch.answer_ns = vornsim_never;
    report(c, t);
}

} // namespace

void vornsim_timeline_start(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    vornsim_queue_start(&ch.queue, vornsim_queue_region(c), g_vornsim.config[c].queue_size);
    vornsim_health_start(&ch.health);
    for (uint64_t &next : ch.fault_next)
        next = 0;
    ch.answer_ns = vornsim_never;
}

bool vornsim_timeline_timed(int c) {
    return vornsim_arrivals_timed(c) || g_vornsim.config[c].fault_count > 0;
}

void vornsim_timeline_advance(int c, uint64_t now_ns) {
    const bool timed = vornsim_arrivals_timed(c);
    for (;;) {
        int fault = 0;
        const uint64_t fault_ns = next_fault_ns(c, &fault);
        const uint64_t timer_ns = next_timer_ns(g_vornsim.channel[c]);
        const uint64_t other_ns = fault_ns < timer_ns ? fault_ns : timer_ns;
        const uint64_t until_ns = other_ns < now_ns ? other_ns : now_ns;
        if (timed && vornsim_arrival_next_ns(c) <= until_ns) {
            traffic_arrives(c, until_ns); // frames first, at a tie
            continue;
        }
        if (other_ns > now_ns)
            return;
        if (fault_ns == other_ns) {
            fault_happens(c, g_vornsim.config[c].faults[fault], fault_ns);
            g_vornsim.channel[c].fault_next[fault]++;
        } else {
            timer_fires(c, timer_ns);
        }
    }
}

uint64_t vornsim_timeline_next_ns(int c) {
    int fault = 0;
    const uint64_t fault_ns = next_fault_ns(c, &fault);
    const uint64_t timer_ns = next_timer_ns(g_vornsim.channel[c]);
    uint64_t next = fault_ns < timer_ns ? fault_ns : timer_ns;
    if (vornsim_arrivals_timed(c)) {
        const uint64_t arrival = vornsim_arrival_next_ns(c);
        next = arrival < next ? arrival : next;
    }
    return next;
}

void vornsim_timeline_received(int c, const vornsim_frame &frame) {
    if (!(frame.flags & vornMSG_ERROR_FRAME) && !g_vornsim.channel[c].health.bus_off)
        receive(c, 1);
}

void vornsim_timeline_flush(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (ch.on_bus)
        vornsim_timeline_advance(c, since_bus_on(ch));
    vornsim_queue_clear(&ch.queue);
}

void vornsim_timeline_request(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (!ch.on_bus)
        return;
    const uint64_t now = since_bus_on(ch);
    vornsim_timeline_advance(c, now);
    if (ch.answer_ns == vornsim_never)
        ch.answer_ns = now + answer_delay_ns;
}

uint64_t vornsim_timeline_status(int c) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (ch.on_bus)
        vornsim_timeline_advance(c, since_bus_on(ch));
    uint64_t status = ch.health.reported_status;
    if (ch.queue.count > 0)
        status |= vornSTAT_RX_PENDING;
    if (vornsim_queue_overrun_pending(&ch.queue))
        status |= vornSTAT_SW_OVERRUN;
    return status;
}

void vornsim_timeline_counters(int c, uint32_t *tx_errors, uint32_t *rx_errors,
                               uint32_t *overruns) {
    vornsim_channel &ch = g_vornsim.channel[c];
    if (ch.on_bus)
        vornsim_timeline_advance(c, since_bus_on(ch));
    if (tx_errors)
        *tx_errors = ch.health.reported_tec;
    if (rx_errors)
        *rx_errors = ch.health.reported_rec;
    if (overruns)
        *overruns = ch.queue.overruns;
}
