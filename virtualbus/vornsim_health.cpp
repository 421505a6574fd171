// Fault confinement of a CAN controller: its counters, error states, recovery and reports.
#include "vornsim_health.h"

#include "vorn.h"

namespace {

constexpr uint32_t receive_counter_top = 255; // an 8-bit counter that stops there
constexpr uint32_t receive_error_here = 8;
constexpr uint32_t transmit_error = 8;

enum state { active, warning, passive, bus_off };

} // namespace

void vornsim_health_start(vornsim_health *h) {
    *h = {};
    vornsim_health_report(h, false);
}

bool vornsim_health_passive(const vornsim_health &h) {
    return h.tec > vornsim_passive_limit || h.rec > vornsim_passive_limit;
}

int vornsim_health_state(const vornsim_health &h) {
    if (h.bus_off)
        return bus_off;
    if (vornsim_health_passive(h))
        return passive;
    return h.tec >= vornsim_warning_limit || h.rec >= vornsim_warning_limit ? warning : active;
}

uint64_t vornsim_health_status(const vornsim_health &h, bool tx_pending) {
    uint64_t bits = 0;
    const int s = vornsim_health_state(h);
    if (s == bus_off)
        bits |= vornSTAT_BUS_OFF;
    else if (s == passive)
        bits |= vornSTAT_ERROR_PASSIVE;
    else
        bits |= vornSTAT_ERROR_ACTIVE;
    if (h.tec >= vornsim_warning_limit || h.rec >= vornsim_warning_limit)
        bits |= vornSTAT_ERROR_WARNING;
    if (h.tec > 0)
        bits |= vornSTAT_TXERR;
    if (h.rec > 0)
        bits |= vornSTAT_RXERR;
    if (tx_pending)
        bits |= vornSTAT_TX_PENDING;
    return bits;
}

void vornsim_health_receive_error(vornsim_health *h, bool only_here) {
    h->rec += only_here ? receive_error_here : 1;
    if (h->rec > receive_counter_top)
        h->rec = receive_counter_top;
}

void vornsim_health_transmit_error(vornsim_health *h) {
    h->tec += transmit_error;
    h->bus_off = h->tec > vornsim_bus_off_limit;
}

// An error passive node that finds no acknowledgement sends a passive error flag, which
// no one overwrites on an empty bus: ISO 11898-1 leaves its counter as it is, so a node
// alone on the bus stays error passive instead of going bus off.
void vornsim_health_unacknowledged(vornsim_health *h) {
    if (!vornsim_health_passive(*h))
        vornsim_health_transmit_error(h);
}

void vornsim_health_received(vornsim_health *h, uint64_t frames) {
    if (frames == 0 || h->rec == 0)
        return;
    if (h->rec > vornsim_passive_limit) {
        h->rec = vornsim_passive_limit;
        frames--;
    }
    h->rec = frames >= h->rec ? 0 : h->rec - uint32_t(frames);
}

void vornsim_health_sent(vornsim_health *h) {
    if (h->tec > 0)
        h->tec--;
}

void vornsim_health_recover(vornsim_health *h) {
    h->tec = 0;
    h->rec = 0;
    h->bus_off = false;
}

void vornsim_health_report(vornsim_health *h, bool tx_pending) {
    h->reported_tec = h->tec;
    h->reported_rec = h->rec;
    h->reported_status = vornsim_health_status(*h, tx_pending);
}
