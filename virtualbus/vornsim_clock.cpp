// The virtual bus's clocks read from the system, and sleeping until a monotonic moment.
#include "vornsim_clock.h"

#include <errno.h>
#include <time.h>

uint64_t vornsim_now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

uint64_t vornsim_real_now_ns() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

void vornsim_sleep_until_ns(uint64_t deadline_ns) {
    timespec deadline;
    deadline.tv_sec = time_t(deadline_ns / 1000000000u);
    deadline.tv_nsec = long(deadline_ns % 1000000000u);
    // A signal handler of the host program may cut the sleep short: sleep on.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
