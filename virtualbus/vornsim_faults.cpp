// Scripted faults: when each fault line's events come, and which of them are the node sending.
#include "vornsim_faults.h"

#include "vorn.h"
#include "vornsim_clock.h"

namespace {

constexpr uint64_t never = UINT64_MAX;
constexpr uint64_t ns_per_s = 1000000000;

// The end is exclusive. A for_ms of 0 gives the largest time, so such a fault has no end.
uint64_t end_ns(const vornsim_fault &f) {
    return f.for_ms == 0 ? never : (f.from_ms + f.for_ms) * vornsim_ns_per_ms;
}

} // namespace

uint64_t vornsim_fault_due_ns(const vornsim_fault &f, uint64_t k) {
    // Whole seconds and the remainder are scaled apart, because k * ns_per_s could overflow. At 3
    // per second, event 7 comes at 2 s + 333333333 ns.
    const uint64_t after = k / f.per_second * ns_per_s + k % f.per_second * ns_per_s / f.per_second;
    const uint64_t due = f.from_ms * vornsim_ns_per_ms + after;
    return due < end_ns(f) ? due : never;
}

bool vornsim_fault_running(const vornsim_fault &f, uint64_t t_ns) {
    return t_ns >= f.from_ms * vornsim_ns_per_ms && t_ns < end_ns(f);
}

bool vornsim_fault_transmit_error(const vornsim_fault &f) {
    return f.kind == vornsim_fault_errors && (f.causes & (vornMSGERR_BIT0 | vornMSGERR_BIT1));
}
