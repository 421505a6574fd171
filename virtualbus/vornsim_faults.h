// Scripted faults of a channel's bus, at a rate over a stretch of time after bus on.
//
// Error frames with their causes (the adapter's node as a receiver, or as a transmitter for bit
// errors), and the node's own transmissions, acknowledged or not. What each one does to the error
// counters is vornsim_health.h's.
#ifndef VORNSIM_FAULTS_H
#define VORNSIM_FAULTS_H

#include <stdint.h>

constexpr int vornsim_max_faults = 8;               // fault lines per channel
constexpr uint32_t vornsim_max_fault_rate = 100000; // events per second
constexpr uint64_t vornsim_max_fault_ms = 2147483647;

enum vornsim_fault_kind {
    vornsim_fault_errors,         // error frames with causes
    vornsim_fault_sends,          // own frames, acknowledged
    vornsim_fault_unacknowledged, // own frames nobody acknowledges
};

struct vornsim_fault {
    vornsim_fault_kind kind;
    uint32_t per_second;
    uint32_t causes;  // errors: the vornMSGERR_ cause flags of each error frame
    bool only_here;   // errors: only this node detects them (`local`)
    uint64_t from_ms; // since bus on
    uint64_t for_ms;  // 0: on to the end
};

// When event k of the fault comes, in nanoseconds since bus on: k / per_second seconds
// after its start; UINT64_MAX once its stretch is over.
uint64_t vornsim_fault_due_ns(const vornsim_fault &f, uint64_t k);

// Whether the fault is under way at t_ns (since bus on).
bool vornsim_fault_running(const vornsim_fault &f, uint64_t t_ns);

// Error frames with a bit error: the node was sending.
bool vornsim_fault_transmit_error(const vornsim_fault &f);

#endif
