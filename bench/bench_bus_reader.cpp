// bench_bus_reader: the bus library's own share of a capture, read and thrown away.
//
// It opens channel 0 the way the capture does (classic, 500 kbit/s, millisecond ticks, bus on) and
// reads with the same one-second wait until a read fails, keeping nothing and writing nothing. Its
// CPU time is what the library costs a reader; the capture's CPU time less this is the program's
// own.
//
//   VORNSIM_CONFIG=flood.cfg bench_bus_reader
//
// Prints the number of frames read.
#include "vorn.h"

#include <stdio.h>

int main() {
    if (vornInitializeLibrary() != vornOK)
        return 1;
    const vornHandle handle = vornOpenChannel(0, vornOPEN_ACCEPT_VIRTUAL | vornOPEN_REQUIRE_INIT);
    uint32_t tick_us = 1000;
    if (handle < 0 || vornSetBusParams(handle, vornBITRATE_500K, 0, 0, 0, 0, 0) != vornOK ||
        vornIoCtl(handle, vornIOCTL_SET_TIMER_SCALE, &tick_us, sizeof tick_us) != vornOK ||
        vornBusOn(handle) != vornOK)
        return 1;
    unsigned long long frames = 0;
    for (;;) {
        int64_t id = 0;
        uint8_t data[64];
        uint32_t dlc = 0, flags = 0;
        uint64_t time = 0;
        const vornStatus status = vornReadWait(handle, &id, data, &dlc, &flags, &time, 1000);
        if (status == vornERR_NOMSG)
            continue;
        if (status != vornOK)
            break;
        frames++;
    }
    vornClose(handle);
    printf("%llu\n", frames);
    return 0;
}
