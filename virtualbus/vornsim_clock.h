// The virtual bus's clocks: monotonic nanoseconds, sleeping until a moment, and real time.
//
// The monotonic clock counts nanoseconds, and sleeping waits until a moment of it; the real-time
// clock is for traffic tied to the time of day.
#ifndef VORNSIM_CLOCK_H
#define VORNSIM_CLOCK_H

#include <stdint.h>

constexpr uint64_t vornsim_ns_per_ms = 1000000;
constexpr uint64_t vornsim_ns_per_us = 1000;

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t vornsim_now_ns();

// Sleeps until CLOCK_MONOTONIC reaches `deadline_ns`; returns at once if it has.
void vornsim_sleep_until_ns(uint64_t deadline_ns);

// Nanoseconds of CLOCK_REALTIME since the Unix epoch.
uint64_t vornsim_real_now_ns();

#endif
