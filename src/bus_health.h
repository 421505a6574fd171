// The bus's health in a capture: the controller's state followed, and the error frames that tell of
// it.
//
// Linux's SocketCAN drivers tell what a CAN controller meets in error frames: the CAN ID word
// 0x20000000 plus class bits, 8 data bytes (include/uapi/linux/can/error.h), which Wireshark's
// SocketCAN dissector decodes and candump -e prints. The capture tells the bus's health in
// the same terms, beside the frames the library reports:
// - A library error frame whose flags carry causes is a bus error: classes protocol violation
//   and bus error (0x8 | 0x80), data[2] the violation (0x02 form, 0x04 stuff, 0x08 bit 0, 0x10
//   bit 1), a CRC error as the location "CRC sequence" (data[3] 0x08), as Linux drivers
//   report one, and the error counters (class 0x200, data[6] transmit, data[7] receive) where
//   the library gives them. The frame's own class bits and bytes stay. An error frame without
//   causes stays exactly as the library reported it.
// - A frame with an overrun flag (frames were lost before it, in the adapter or the library)
//   is preceded by an error frame of class controller with data[1] 0x01, receive overflow,
//   as Linux reports a full receive queue; such moments are counted.
// - A frame during which the transceiver's fault line became active is preceded by an error
//   frame of class transceiver (0x10; data[4] 0, as the fault is not known in detail). The
//   frames while the line stays active add nothing: a driver reports the change.
// - Each change of the controller's state becomes an error frame with the counters: warning
//   and error passive as class controller (0x4) with the side whose counter is the larger
//   (data[1] 0x04 and 0x08 receive and transmit warning, 0x10 and 0x20 receive and transmit
//   passive; both sides when the counters are equal), as Linux's drivers decide the side;
//   back to error active as 0x4 with 0x40; bus off as 0x40; on the bus again after bus off
//   as 0x100 (with 0x4 and its side when that is in warning or passive).
//
// The state is followed only where the library has the calls (weak in bus/vorn.h): a library
// without them is called exactly as before, and nothing is added to the capture but what
// the frames' own flags tell. Where it has them:
// - The library's last report (vornReadStatus, vornReadErrorCounters; no traffic to the
//   adapter) is read with each error frame, since the adapter reports with every error frame
//   on its own: a change that came with an error frame follows that frame, at its time.
// - The first look after the start (at the first quiet moment, or after HEALTH_LOOK_MS of
//   frames) reads the report as well, without a request.
// - A request (vornRequestChipStatus), then HEALTH_ANSWER_MS later a read of its answer: once
//   a second, and HEALTH_REQUEST_GAP_MS after the last request once error frames came. So a
//   change that no error frame reports (the receive counter falling as frames are received,
//   the return from bus off) shows within a second, and a sick bus costs the adapter at most
//   ten requests a second. A change seen so is stamped with the real time of the read and
//   waits, among the pending changes, until the frames read before it are written.
#ifndef ORVANE_BUS_HEALTH_H
#define ORVANE_BUS_HEALTH_H

#include "bus/vorn.h"
#include "socketcan_payload.h"

#include <stdint.h>

struct receive_clock;

// The states of ISO 11898-1's fault confinement, in the order of worsening.
enum controller_state : uint8_t {
    CONTROLLER_ERROR_ACTIVE,
    CONTROLLER_ERROR_WARNING, // error active, with a counter at 96 or more
    CONTROLLER_ERROR_PASSIVE,
    CONTROLLER_BUS_OFF,
};

// What one read of the library's last report gave.
struct controller_report {
    bool status_known; // vornReadStatus answered: `status` holds its vornSTAT_xxx bits
    uint64_t status;
    bool counters_known; // vornReadErrorCounters answered
    uint32_t tx_errors;
    uint32_t rx_errors;
    uint32_t overruns; // moments of frames lost since bus on
};

// The controller as the capture knows it.
struct controller_view {
    bool state_known; // a report has told the state
    controller_state state;
    bool counters_known; // the last report had the counters
    uint32_t tx_errors;
    uint32_t rx_errors;
};

enum {
    HEALTH_REQUEST_INTERVAL_MS = 1000, // a request at least this often
    HEALTH_REQUEST_GAP_MS = 100,       // ... and never more often than this
    HEALTH_ANSWER_MS = 10,             // from a request to the read of its answer
    HEALTH_LOOK_MS = 10,               // a busy bus is looked at after this much bus time
    HEALTH_LOOK_FRAMES = 4096,         // ... or this many frames, whatever their times
    HEALTH_PENDING = 4,                // changes waiting for the frames before them
    HEALTH_FRAMES_AROUND = 3,          // error frames added around one frame at most
    HEALTH_TEXT_SIZE = 96,
};

// The frame flags that make a frame the health's concern.
static const uint32_t HEALTH_FRAME_FLAGS =
    vornMSG_ERROR_FRAME | vornMSGERR_TRANSCEIVER | vornMSGERR_OVERRUN;

// The health of the capture's channel.
struct bus_health {
    vornHandle handle;
    bool follows;               // the library reports the controller's state or counters
    controller_view controller; // error active with counters 0 at bus on, until a report
    uint32_t library_overruns;  // by the last report of the counters
    uint64_t overrun_frames;    // frames that came with an overrun flag
    bool transceiver_fault;     // the fault line was active during the last frame
    uint32_t failures_logged;   // bits of the calls whose failure was logged
    uint64_t looked_ms;         // host monotonic time of the last look
    uint64_t requested_ms;      // ... of the last request
    bool answer_awaited;        // a request's answer is to be read HEALTH_ANSWER_MS after it
    bool report_wanted;         // the first look reads the report, without a request
    bool error_frame_seen;      // since the last request
    uint64_t look_ticks;        // HEALTH_LOOK_MS in receive-time ticks
    uint64_t looked_at;         // receive time of the latest frame at the last look
    uint32_t frames_unlooked;   // frames since the last look
    uint32_t pending;           // changes seen at a look, oldest first, on pcapng's clock
    can_message pending_frames[HEALTH_PENDING];
};

// What a frame or a look changed of what the window shows.
enum health_news : uint32_t {
    HEALTH_NEWS_NONE = 0,
    HEALTH_NEWS_COUNTERS = 1, // the counters or the library's overruns changed
    HEALTH_NEWS_STATE = 2,    // the controller's state changed
    HEALTH_NEWS_LOSS = 4,     // a frame said that frames were lost before it
};

// The error frames a frame brings, as frames of the library's receive clock.
struct frames_around {
    uint32_t before; // frames[0 .. before) go before the frame
    uint32_t after;  // the next `after` go after it
    can_message frames[HEALTH_FRAMES_AROUND];
};

// --- The error frames, built alone (no library call, no state) ---

// The state that `report` tells: from the status bits where it has them (bus off, else
// error passive, else warning, else active), else from the counters (transmit above 255 bus
// off, a counter above 127 passive, at 96 or more warning). False when it tells none.
bool state_of_report(const controller_report *report, controller_state *state);

// Rewrites the library's error frame `message`, whose flags carry causes, as a bus error,
// with the counters of `controller` where known; leaves one without causes as it is.
void describe_bus_error(can_message *message, const controller_view *controller);

// Builds the error frame of a change from `before` to `after` (states differ), with the
// counters of `after` where known, received at `time`.
void build_state_change_frame(controller_state before, const controller_view *after, uint64_t time,
                              can_message *frame);

// Builds the error frame of a transceiver fault that became active at `time`.
void build_transceiver_frame(uint64_t time, can_message *frame);

// The state and counters as the window shows them, e.g. "error passive, TEC 0, REC 131";
// "error warning" for the warning state; without the counters when they are not known;
// empty when the state is not.
void format_controller(const controller_view *controller, char text[HEALTH_TEXT_SIZE]);

// --- Following the controller in a capture ---

// Starts following the controller on `handle`, which went on the bus error active with both
// counters 0, at host monotonic time `now_ms`, for receive times that tick in
// 10^-tick_decimals s: the first look reads the library's report (so that the window shows
// the state from the start), the first request comes a second later. Calls nothing.
void start_bus_health(bus_health *health, vornHandle handle, int32_t tick_decimals,
                      uint64_t now_ms);

// True when `message` is the health's concern: an error frame, an overrun flag, or the
// transceiver's fault line active now or during the frame before.
inline bool frame_concerns_health(const bus_health *health, const can_message *message) {
    return (message->flags & HEALTH_FRAME_FLAGS) != 0 || health->transceiver_fault;
}

// Takes a frame the library reported (its receive time as the library gave it) into
// account: an overrun flag is counted; an error frame makes the library's report read
// (logging a failed call once per capture at WARNING), and one with causes is rewritten
// (describe_bus_error). Gives the error frames to write around it, stamped with its time.
// Returns the news.
uint32_t take_frame_health(bus_health *health, can_message *message, frames_around *around);

// True when a frame with the receive time of `message` makes a look due: HEALTH_LOOK_MS of
// receive time or HEALTH_LOOK_FRAMES frames since the last look. Reads no clock; called
// for every frame, so inline.
inline bool health_look_due(bus_health *health, const can_message *message) {
    if (!health->follows)
        return false;
    // Signed: a receive clock that stepped back waits for the frame count.
    const int64_t since = static_cast<int64_t>(message->time - health->looked_at);
    if (++health->frames_unlooked < HEALTH_LOOK_FRAMES &&
        since < static_cast<int64_t>(health->look_ticks))
        return false;
    health->looked_at = message->time;
    health->frames_unlooked = 0;
    return true;
}

// Looks at the controller at host monotonic time `now_ms`: reads the answer of a request
// when it is due, then sends the request that is due. A change of state it sees joins the
// pending changes, stamped with the real time of the read on `clock`'s pcapng clock (while
// they are full, the read waits for the next look). Returns the news.
uint32_t look_at_controller(bus_health *health, uint64_t now_ms, const receive_clock *clock);

// How long the next read may wait: `wait_ms`, or less so that the look after it comes in
// time for a request or an answer that is due.
uint32_t health_read_wait(const bus_health *health, uint32_t wait_ms);

// How often frames were lost so far: the frames with an overrun flag, or the library's own
// count of overruns where that is larger (a frame that tells of a loss may still be queued).
uint64_t times_library_lost_frames(const bus_health *health);

// Takes out the oldest pending change stamped at or before `time` (pcapng's clock) into
// *frame. False when there is none.
bool next_pending_change(bus_health *health, uint64_t time, can_message *frame);

#endif
