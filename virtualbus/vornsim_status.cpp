// The fixed texts of the virtual bus's statuses.
#include "vornsim_status.h"

#include <stdio.h>

namespace {

// Turns a status number into readable text in the caller's buffer. A constant table pairs each
// known status with its wording; the lookup walks it from the top and falls back to a message
// built around the number. No state changes between calls, so they need no set-up or order.
struct status_text {
    int status;
    // Points to a string literal, so it is never freed.
    const char *text;
};

// README.md carries the same table with the names and the calls that give each status.
constexpr status_text status_texts[] = {
    {0, "no error"},
    {-2, "no frame within the wait"},
    {vornsimERR_NOT_INITIALIZED, "library not initialized"},
    {vornsimERR_NO_CHANNEL, "no such channel"},
    {vornsimERR_BAD_HANDLE, "invalid or closed handle"},
    {vornsimERR_NULL_POINTER, "null pointer argument"},
    {vornsimERR_UNKNOWN_ITEM, "unknown channel data item"},
    {vornsimERR_BUFFER_TOO_SMALL, "buffer too small"},
    {vornsimERR_NO_CAN_FD, "channel cannot run CAN FD"},
    {vornsimERR_UNKNOWN_BITRATE, "unknown bit rate constant"},
    {vornsimERR_BITRATE_RANGE, "bit rate out of range"},
    {vornsimERR_TIMING_RANGE, "bit timing value out of range"},
    {vornsimERR_SJW, "sjw larger than the smaller phase segment"},
    {vornsimERR_SAMPLES, "number of samples must be 1 or 3"},
    {vornsimERR_TQ_PRESCALER, "time quanta prescaler is 0"},
    {vornsimERR_TQ_SUM, "tq is not prop + phase1 + phase2 + 1"},
    {vornsimERR_TQ_PRESCALERS, "data prescaler differs from arbitration prescaler"},
    {vornsimERR_NO_TQ, "channel does not take time quanta parameters"},
    {vornsimERR_NOT_FD_MODE, "channel not opened for CAN FD"},
    {vornsimERR_NOT_ON_BUS, "channel is not on the bus"},
    {vornsimERR_IOCTL_FUNCTION, "unknown ioctl function"},
    {vornsimERR_IOCTL_SIZE, "bad ioctl buffer size"},
    {vornsimERR_TIMER_SCALE, "timer scale out of range"},
    {vornsimERR_OUTPUT_MODE, "unknown bus output mode"},
    {vornsimERR_OPEN_FLAGS, "unknown open flags"},
    {vornsimERR_ALREADY_OPEN, "channel already open"},
    {vornsimERR_BAD_CONFIG, "virtual bus configuration refused (see standard error)"},
    {vornsimERR_REPLAY_FILE, "replay file unusable (see standard error)"},
    {vornsimERR_FLOOD_END, "end of flood"},
};

} // namespace

// The search compares values, so table order is free, but of two entries with the same status only
// the first would be found.
void vornsim_status_text(int status, char *text, uint32_t size) {
    // Leaves text untouched, so it may be null here.
    if (size == 0)
        return;
    for (const status_text &known : status_texts) {
        if (known.status == status) {
            // Longer texts are cut and still terminated: size 5 turns "no error" into "no e".
            snprintf(text, size, "%s", known.text);
            return;
        }
    }
    // Positive numbers also end here, as the table holds only 0 and negatives; -99 gives "unknown
    // status -99".
    snprintf(text, size, "unknown status %d", status);
}
