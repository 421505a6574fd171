// Minimal stand-in: no channels, every channel call refused.
#include "vorn.h"

#include <stdio.h>

// Answers the driver calls without keeping any state, so the order of calls makes no difference.
// Initializing, counting channels and asking for an error text succeed; the other calls return one
// shared error code and leave their output pointers untouched. The functions are exported under
// plain C names, so a program can find them as it would the library's.
#define VORNSIM_API extern "C" __attribute__((visibility("default")))

// Negative, so that the result of vornOpenChannel, where handles and errors share one return
// value, reads as a failure.
static const vornStatus no_channel = -3;

VORNSIM_API vornStatus vornInitializeLibrary(void) {
    return vornOK;
}
VORNSIM_API vornStatus vornGetNumberOfChannels(int32_t *count) {
    *count = 0;
    return vornOK;
}
VORNSIM_API vornStatus vornGetChannelData(int32_t, int32_t, void *, size_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornGetErrorText(vornStatus status, char *text, uint32_t size) {
    // With size 0 there is no room even for the terminator, so text is left alone; otherwise
    // snprintf cuts the message to fit.
    if (size > 0)
        snprintf(text, size, "Unknown error (%d)", status);
    return vornOK;
}
VORNSIM_API vornHandle vornOpenChannel(int32_t, int32_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornSetBusParams(vornHandle, int64_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornSetBusParamsFd(vornHandle, int64_t, uint32_t, uint32_t, uint32_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornSetBusParamsFdTq(vornHandle, vornBusParamsTq, vornBusParamsTq) {
    return no_channel;
}
VORNSIM_API vornStatus vornFlushReceiveQueue(vornHandle) {
    return no_channel;
}
VORNSIM_API vornStatus vornFlushTransmitQueue(vornHandle) {
    return no_channel;
}
VORNSIM_API vornStatus vornSetBusOutputControl(vornHandle, uint32_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornIoCtl(vornHandle, uint32_t, void *, uint32_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornBusOn(vornHandle) {
    return no_channel;
}
VORNSIM_API vornStatus vornReadWait(vornHandle, int64_t *, void *, uint32_t *, uint32_t *,
                                    uint64_t *, uint32_t) {
    return no_channel;
}
VORNSIM_API vornStatus vornTranslateBaud(int64_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *,
                                         uint32_t *) {
    return no_channel;
}
VORNSIM_API vornStatus vornClose(vornHandle) {
    return no_channel;
}
