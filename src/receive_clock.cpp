// The receive clock: the smallest offset among a capture's first frames, taken as they are read.
#include "receive_clock.h"

#include "channel.h"

#include <string.h>
#include <time.h>

void start_receive_clock(receive_clock *clock, int32_t tick_decimals) {
    memset(clock, 0, sizeof *clock);
    clock->ticks_per_second = tick_decimals == TIMESTAMP_RESOLUTION_US ? 1000000u : 1000u;
    // Microsecond ticks give 50 * 1000000 / 1000 = 50000, millisecond ticks 50.
    clock->window = ANCHOR_WINDOW_MS * clock->ticks_per_second / 1000u;
}

uint64_t realtime_ticks(const receive_clock *clock) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * clock->ticks_per_second +
           static_cast<uint64_t>(now.tv_nsec) / (1000000000u / clock->ticks_per_second);
}

bool observe_frame(receive_clock *clock, const can_message *message, bool written) {
    const uint64_t now = realtime_ticks(clock);
    // Wraps when the library's time is ahead of real time; adding the offset to a receive time
    // wraps back.
    const uint64_t offset = now - message->time;
    // Signed differences order offsets across that wrap. With a window of 50 and a first offset of
    // 1000, 960 is taken and 940 refused.
    if (clock->frames_read == 0) {
        clock->first_read = now;
        clock->first_offset = offset;
        clock->offset = offset;
    } else if (static_cast<int64_t>(offset - clock->offset) < 0 &&
               static_cast<int64_t>(clock->first_offset - offset) <=
                   static_cast<int64_t>(clock->window)) {
        clock->offset = offset;
    }
    clock->frames_read++;
    // Stays within held_frames only if the caller stops once this has returned true.
    if (written)
        clock->held_frames[clock->held++] = *message;
    // Real time set back before first_read wraps the difference to a huge value, which ends the
    // window at once.
    return clock->frames_read >= ANCHOR_FRAMES || now - clock->first_read >= clock->window;
}
