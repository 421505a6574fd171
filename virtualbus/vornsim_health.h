// Fault confinement of a channel's CAN controller by ISO 11898-1, and what it last reported.
//
// The transmit and receive error counters and what moves them, the error states they give
// (warning at 96, error passive above 127, bus off above 255 on the transmit side), the recovery
// from bus off, and the state that the adapter last reported to the library.
//
//   receive error (stuff, form, CRC)                      REC + 1
//   receive error only this node sees (the others' error   REC + 8  (the first bit after its
//     flags follow its own)                                          error flag is dominant)
//   transmit error (bit 0, bit 1)                          TEC + 8
//   transmission nobody acknowledges                       TEC + 8, none when error passive
//   frame received                                         REC - 1, down to 127 from above
//   frame sent and acknowledged                            TEC - 1
//   bus off, then 128 times 11 recessive bits              error active, TEC = REC = 0
//
// REC stops at 255. Counters never go below 0.
#ifndef VORNSIM_HEALTH_H
#define VORNSIM_HEALTH_H

#include <stdint.h>

constexpr uint32_t vornsim_warning_limit = 96;
constexpr uint32_t vornsim_passive_limit = 127; // error passive above it
constexpr uint32_t vornsim_bus_off_limit = 255; // bus off above it (transmit side)
constexpr uint64_t vornsim_recovery_bits = 128 * 11;

struct vornsim_health {
    uint32_t tec;
    uint32_t rec;
    bool bus_off;
    uint64_t recovery_ns; // bus off: when the node is back on the bus (since bus on)
    // What the adapter reported last, on its own (at every change of state and with every
    // error frame) or when asked: what vornReadStatus and vornReadErrorCounters give.
    uint32_t reported_tec;
    uint32_t reported_rec;
    uint64_t reported_status; // vornSTAT_ bits of the controller
};

// Error active, both counters 0, and that state reported.
void vornsim_health_start(vornsim_health *h);

// The controller's status bits: its error state, and transmit and receive error while the
// counters are not 0. tx_pending adds the transmit pending bit.
uint64_t vornsim_health_status(const vornsim_health &h, bool tx_pending);

// Error active, warning, passive or bus off, as a number that changes with the state.
int vornsim_health_state(const vornsim_health &h);

bool vornsim_health_passive(const vornsim_health &h);

void vornsim_health_receive_error(vornsim_health *h, bool only_here);
void vornsim_health_transmit_error(vornsim_health *h);
void vornsim_health_unacknowledged(vornsim_health *h);
void vornsim_health_received(vornsim_health *h, uint64_t frames);
void vornsim_health_sent(vornsim_health *h);

// Back from bus off: error active with both counters 0.
void vornsim_health_recover(vornsim_health *h);

// The adapter reports its state now.
void vornsim_health_report(vornsim_health *h, bool tx_pending);

#endif
