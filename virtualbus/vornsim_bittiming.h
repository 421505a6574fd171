// Bit rates and bit timing of the virtual bus: presets, checks of explicit timing, loads.
//
// The preset constants, the checks that a controller would make on explicit parameters, and the bit
// rates that the traffic generator sizes its load by. The ranges are listed in README.md.
#ifndef VORNSIM_BITTIMING_H
#define VORNSIM_BITTIMING_H

#include "vorn.h"

#include <stdint.h>

// The CAN clock that time-quanta parameters divide: bit rate = clock / (prescaler * tq).
constexpr int64_t vornsim_can_clock_hz = 80000000;

// Bit rates a channel starts with when it goes on the bus without vornSetBusParams.
constexpr int64_t vornsim_default_bps = 500000;
constexpr int64_t vornsim_default_data_bps = 2000000;

// Checks the arguments of vornSetBusParams for a channel opened classic (fd_mode false) or
// for CAN FD. A negative freq is a preset (classic ones always, CAN FD ones only in CAN FD
// mode; the timing arguments are then ignored); a positive one is bit/s with explicit
// timing. Returns 0 and stores the bit rate in *bps, or a status.
int vornsim_check_bus_params(bool fd_mode, int64_t freq, uint32_t tseg1, uint32_t tseg2,
                             uint32_t sjw, uint32_t samples, int64_t *bps);

// The same for vornSetBusParamsFd (the data phase): CAN FD presets or explicit timing.
int vornsim_check_data_params(int64_t freq, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                              int64_t *bps);

// Checks two time-quanta records, arbitration then data, each for a prescaler of 0, the tq
// sum, the field ranges and sjw against the phases; then that the prescalers are equal. Returns 0
// and stores both bit rates, or a status.
int vornsim_check_tq_params(const vornBusParamsTq &arbitration, const vornBusParamsTq &data,
                            int64_t *arbitration_bps, int64_t *data_bps);

// vornTranslateBaud: turns a preset in *freq into bit/s and fills the four timing outputs
// (syncmode, when not null, gets 0). Returns 0, or a status with nothing written.
int vornsim_translate_preset(int64_t *freq, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                             uint32_t *samples, uint32_t *syncmode);

#endif
