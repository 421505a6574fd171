// Statuses of the virtual bus, each with its fixed text.
//
// 0 is success and -2 "no frame within the wait", as for any bus library; every other problem has a
// negative status of its own with a fixed text, listed in README.md. Tests and scenario files may
// use these numbers.
#ifndef VORNSIM_STATUS_H
#define VORNSIM_STATUS_H

#include <stdint.h>

constexpr int vornsimERR_NOT_INITIALIZED = -1; // a call before vornInitializeLibrary
constexpr int vornsimERR_NO_CHANNEL = -3;      // channel number negative or too large
constexpr int vornsimERR_BAD_HANDLE = -4;      // handle never opened, or closed
constexpr int vornsimERR_NULL_POINTER = -5;    // a required pointer is null
constexpr int vornsimERR_UNKNOWN_ITEM = -6;    // channel-data item not known
constexpr int vornsimERR_BUFFER_TOO_SMALL = -7;
constexpr int vornsimERR_NO_CAN_FD = -8;       // CAN FD open on a classic-only channel
constexpr int vornsimERR_UNKNOWN_BITRATE = -9; // not a preset valid for this call and mode
constexpr int vornsimERR_BITRATE_RANGE = -10;  // explicit bit rate out of range
constexpr int vornsimERR_TIMING_RANGE = -11;   // tseg, sjw or time-quanta field out of range
constexpr int vornsimERR_SJW = -12;            // sjw above the smaller phase segment
constexpr int vornsimERR_SAMPLES = -13;        // samples other than 1 or 3
constexpr int vornsimERR_TQ_PRESCALER = -14;   // time-quanta prescaler 0
constexpr int vornsimERR_TQ_SUM = -15;         // tq != prop + phase1 + phase2 + 1
constexpr int vornsimERR_TQ_PRESCALERS = -16;  // data prescaler != arbitration prescaler
constexpr int vornsimERR_NO_TQ = -17;          // channel lacks the time-quanta capability
constexpr int vornsimERR_NOT_FD_MODE = -18;    // CAN FD call on a channel opened classic
constexpr int vornsimERR_NOT_ON_BUS = -19;     // read before vornBusOn
constexpr int vornsimERR_IOCTL_FUNCTION = -20; // unknown vornIoCtl function
constexpr int vornsimERR_IOCTL_SIZE = -21;     // vornIoCtl size other than 4
constexpr int vornsimERR_TIMER_SCALE = -22;    // timer scale outside 1..1000000
constexpr int vornsimERR_OUTPUT_MODE = -23;    // vornSetBusOutputControl mode not 1 or 4
constexpr int vornsimERR_OPEN_FLAGS = -24;     // open flag bits beyond 0x20, 0x200, 0x400
constexpr int vornsimERR_ALREADY_OPEN = -25;   // second open of an open channel
constexpr int vornsimERR_BAD_CONFIG = -26;     // VORNSIM_CONFIG was refused
constexpr int vornsimERR_REPLAY_FILE = -27;    // replay file unreadable or malformed
constexpr int vornsimERR_FLOOD_END = -28;      // every read after the last flood frame

// Writes the fixed text of `status` into `text` (NUL-terminated, at most size - 1 bytes;
// nothing when size is 0). An unknown status gets a generic text with its number.
void vornsim_status_text(int status, char *text, uint32_t size);

#endif
