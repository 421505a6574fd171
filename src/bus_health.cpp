// The bus's health: Linux's error frames for causes, states and faults; the controller followed.
#include "bus_health.h"

#include "channel.h"
#include "channel_facts.h"
#include "log.h"
#include "receive_clock.h"

#include <stdio.h>
#include <string.h>

// The violations of an error frame: the library's cause flag and Linux's type in data[2].
struct violation {
    uint32_t flag;
    uint8_t type;
};

// CRC errors have no row here because Linux reports them as a location in data[3], not as a type
// bit; describe_bus_error handles them apart from this table.
static const violation violations[] = {
    {vornMSGERR_FORM, 0x02},  // CAN_ERR_PROT_FORM
    {vornMSGERR_STUFF, 0x04}, // CAN_ERR_PROT_STUFF
    {vornMSGERR_BIT0, 0x08},  // CAN_ERR_PROT_BIT0: unable to send a dominant bit
    {vornMSGERR_BIT1, 0x10},  // CAN_ERR_PROT_BIT1: unable to send a recessive bit
};

// Includes the CRC flag although the table above lacks it, so an error frame whose only cause is a
// CRC error is still rewritten.
static const uint32_t CAUSE_FLAGS =
    vornMSGERR_STUFF | vornMSGERR_FORM | vornMSGERR_CRC | vornMSGERR_BIT0 | vornMSGERR_BIT1;
static const uint8_t CAN_ERR_PROT_LOC_CRC_SEQ = 0x08; // in data[3]: the CRC sequence

// data[1] of class controller.
static const uint8_t CAN_ERR_CRTL_RX_WARNING = 0x04;
static const uint8_t CAN_ERR_CRTL_TX_WARNING = 0x08;
static const uint8_t CAN_ERR_CRTL_RX_PASSIVE = 0x10;
static const uint8_t CAN_ERR_CRTL_TX_PASSIVE = 0x20;
static const uint8_t CAN_ERR_CRTL_ACTIVE = 0x40;

// Fault confinement's limits on the error counters.
enum {
    WARNING_LIMIT = 96,  // warning from here on
    PASSIVE_LIMIT = 127, // error passive above
    BUS_OFF_LIMIT = 255, // bus off above, transmitting
};

// The calls whose first failure in a capture has been logged, as bits.
enum {
    // These values are kept together in bus_health::failures_logged, so each call needs a bit of
    // its own.
    FAILED_STATUS = 1,
    FAILED_COUNTERS = 2,
    FAILED_REQUEST = 4,
};

// Indexed by controller_state, so the order must match that enum.
static const char *const state_names[] = {"error active", "error warning", "error passive",
                                          "bus off"};

// --- The error frames ---

bool state_of_report(const controller_report *report, controller_state *state) {
    // The status bits win over the counters when both are known. They are tested from worst to
    // mildest, because a report may have several set at once.
    if (report->status_known) {
        const uint64_t bits = report->status;
        *state = (bits & vornSTAT_BUS_OFF)         ? CONTROLLER_BUS_OFF
                 : (bits & vornSTAT_ERROR_PASSIVE) ? CONTROLLER_ERROR_PASSIVE
                 : (bits & vornSTAT_ERROR_WARNING) ? CONTROLLER_ERROR_WARNING
                                                   : CONTROLLER_ERROR_ACTIVE;
        return true;
    }
    // Here *state is left untouched, so callers must not use it after a false return.
    if (!report->counters_known)
        return false;
    // Tested from the worst state down: tx 130 with rx 0 is error passive, tx 127 is still a
    // warning, and tx 95 with rx 95 is active. A receive counter of 300 gives error passive at
    // most, since bus off is decided by the transmit counter alone.
    const uint32_t tx = report->tx_errors;
    const uint32_t rx = report->rx_errors;
    *state = tx > BUS_OFF_LIMIT                           ? CONTROLLER_BUS_OFF
             : tx > PASSIVE_LIMIT || rx > PASSIVE_LIMIT   ? CONTROLLER_ERROR_PASSIVE
             : tx >= WARNING_LIMIT || rx >= WARNING_LIMIT ? CONTROLLER_ERROR_WARNING
                                                          : CONTROLLER_ERROR_ACTIVE;
    return true;
}

// A counter in its byte: a transmit counter above 255 (bus off) reads 255.
static uint8_t counter_byte(uint32_t counter) {
    // Without the limit the cast would keep the low 8 bits, and a counter of 256 would read 0.
    return counter > 255 ? 255 : static_cast<uint8_t>(counter);
}

static void put_counters(can_message *frame, const controller_view *controller) {
    if (!controller->counters_known)
        return;
    // The class bit is set together with the two bytes, so a reader can tell counters of 0 from
    // counters that are not known.
    frame->id |= CAN_ERR_CNT;
    frame->data[CAN_ERR_TX_COUNTER_DATA] = counter_byte(controller->tx_errors);
    frame->data[CAN_ERR_RX_COUNTER_DATA] = counter_byte(controller->rx_errors);
}

void describe_bus_error(can_message *message, const controller_view *controller) {
    // The causes are collected first because a frame without them must leave here unchanged,
    // length and ID included.
    const uint32_t causes = message->flags & CAUSE_FLAGS;
    if ((message->flags & vornMSG_ERROR_FRAME) == 0 || causes == 0)
        return;
    // The clearing must come before dlc is raised and before any byte is ORed into. With a dlc of
    // 4, data[4] to data[7] are zeroed and the first four bytes stay.
    if (message->dlc < CAN_ERR_FRAME_LENGTH) // the bytes beyond those reported are not the frame's
        memset(message->data + message->dlc, 0, CAN_ERR_FRAME_LENGTH - message->dlc);
    message->dlc = CAN_ERR_FRAME_LENGTH;
    message->id |= CAN_ERR_PROT | CAN_ERR_BUSERROR;
    // Causes add up: form and stuff together give 0x02 | 0x04 = 0x06, on top of bits the library
    // already put in this byte.
    for (const violation &v : violations)
        if (causes & v.flag)
            message->data[CAN_ERR_PROT_TYPE_DATA] |= v.type;
    // Assigned rather than ORed, since the location is a code and not a set of bits; mixing two
    // codes would name a different place.
    if (causes & vornMSGERR_CRC)
        message->data[CAN_ERR_PROT_LOCATION_DATA] = CAN_ERR_PROT_LOC_CRC_SEQ;
    put_counters(message, controller);
}

static void start_error_frame(uint64_t time, uint32_t classes, can_message *frame) {
    // Clears the whole frame, so builders set just the bytes they have something to say about and
    // the others read 0.
    memset(frame, 0, sizeof *frame);
    frame->time = time;
    frame->id = classes;
    frame->flags = vornMSG_ERROR_FRAME;
    frame->dlc = CAN_ERR_FRAME_LENGTH;
}

// data[1] of a change into `state`: the side whose counter is the larger, both on a tie or
// without counters.
static uint8_t controller_detail(controller_state state, const controller_view *controller) {
    if (state == CONTROLLER_ERROR_ACTIVE)
        return CAN_ERR_CRTL_ACTIVE;
    // For a warning, tx 100 and rx 40 give 0x08, tx 40 and rx 100 give 0x04, and equal or unknown
    // counters satisfy both comparisons and give 0x0C.
    const bool known = controller->counters_known;
    const bool tx = !known || controller->tx_errors >= controller->rx_errors;
    const bool rx = !known || controller->tx_errors <= controller->rx_errors;
    const bool passive = state == CONTROLLER_ERROR_PASSIVE;
    const uint8_t tx_bit = passive ? CAN_ERR_CRTL_TX_PASSIVE : CAN_ERR_CRTL_TX_WARNING;
    const uint8_t rx_bit = passive ? CAN_ERR_CRTL_RX_PASSIVE : CAN_ERR_CRTL_RX_WARNING;
    return static_cast<uint8_t>((tx ? tx_bit : 0) | (rx ? rx_bit : 0));
}

void build_state_change_frame(controller_state before, const controller_view *after, uint64_t time,
                              can_message *frame) {
    // Starts without a class; the branches below OR in what applies. `before` matters just for
    // telling a restart from an ordinary change.
    start_error_frame(time, 0, frame);
    const controller_state state = after->state;
    if (state == CONTROLLER_BUS_OFF) {
        frame->id |= CAN_ERR_BUSOFF;
    } else {
        const bool restarted = before == CONTROLLER_BUS_OFF;
        if (restarted)
            frame->id |= CAN_ERR_RESTARTED;
        // A restart straight into error active is fully told by CAN_ERR_RESTARTED. A restart into
        // error passive carries both classes, 0x100 | 0x4, so that the worse state is not hidden.
        if (!restarted || state != CONTROLLER_ERROR_ACTIVE) {
            frame->id |= CAN_ERR_CRTL;
            frame->data[CAN_ERR_CRTL_DATA] = controller_detail(state, after);
        }
    }
    put_counters(frame, after);
}

void build_transceiver_frame(uint64_t time, can_message *frame) {
    start_error_frame(time, CAN_ERR_TRX, frame); // data[4] 0: CAN_ERR_TRX_UNSPEC
}

void format_controller(const controller_view *controller, char text[HEALTH_TEXT_SIZE]) {
    text[0] = '\0';
    // Until a report arrives the state field holds the assumed error active, which must not be
    // shown as if it had been read.
    if (!controller->state_known)
        return;
    const char *name = state_names[controller->state];
    if (controller->counters_known)
        snprintf(text, HEALTH_TEXT_SIZE, "%s, TEC %u, REC %u", name, controller->tx_errors,
                 controller->rx_errors);
    else
        snprintf(text, HEALTH_TEXT_SIZE, "%s", name);
}

// --- Following the controller ---

void start_bus_health(bus_health *health, vornHandle handle, int32_t tick_decimals,
                      uint64_t now_ms) {
    memset(health, 0, sizeof *health);
    health->handle = handle;
    // The calls are weak symbols, so their addresses are null when the library lacks them. One of
    // the two is enough to derive a state.
    health->follows = vornReadStatus != nullptr || vornReadErrorCounters != nullptr;
    // The state is assumed while state_known stays false. A first report of error active therefore
    // builds no error frame, while a first report of a warning counts as a change from active.
    health->controller.state = CONTROLLER_ERROR_ACTIVE;
    health->looked_ms = now_ms;
    health->requested_ms = now_ms; // at bus on the state is known
    health->report_wanted = true;
    // Receive times tick in microseconds or milliseconds: 10 ms is 10 * 1000 = 10000 ticks in the
    // first case and 10 in the second.
    health->look_ticks = HEALTH_LOOK_MS * (tick_decimals == TIMESTAMP_RESOLUTION_US ? 1000u : 1u);
}

// True when the call answered; its first failure in the capture is logged.
static bool call_answered(bus_health *health, const char *label, vornStatus status, uint32_t call) {
    if (status == vornOK)
        return true;
    // The bit silences repeats in the log only; later failures still return false, so the caller
    // treats the value as unknown.
    if ((health->failures_logged & call) == 0)
        check(label, status, WARNING);
    health->failures_logged |= call;
    return false;
}

static void read_report(bus_health *health, controller_report *report) {
    // Zeroing makes a call that is absent count as unknown. The two calls are independent: one may
    // fail while the other still fills its part.
    memset(report, 0, sizeof *report);
    if (vornReadStatus != nullptr)
        report->status_known =
            call_answered(health, "vornReadStatus", vornReadStatus(health->handle, &report->status),
                          FAILED_STATUS);
    if (vornReadErrorCounters != nullptr)
        report->counters_known =
            call_answered(health, "vornReadErrorCounters",
                          vornReadErrorCounters(health->handle, &report->tx_errors,
                                                &report->rx_errors, &report->overruns),
                          FAILED_COUNTERS);
}

static uint32_t note_counters(bus_health *health, const controller_report *report) {
    controller_view *controller = &health->controller;
    // When the counters stop being available the old values stay in the view but are marked
    // unknown. The news is given once, on the change from known to unknown, and not on later
    // failed reads.
    if (!report->counters_known) {
        const bool forgotten = controller->counters_known;
        controller->counters_known = false;
        return forgotten ? HEALTH_NEWS_COUNTERS : HEALTH_NEWS_NONE;
    }
    // Must be compared before the assignments below overwrite the old values. Counters that were
    // unknown count as changed even if the numbers match.
    const bool same = controller->counters_known && controller->tx_errors == report->tx_errors &&
                      controller->rx_errors == report->rx_errors &&
                      health->library_overruns == report->overruns;
    controller->counters_known = true;
    controller->tx_errors = report->tx_errors;
    controller->rx_errors = report->rx_errors;
    health->library_overruns = report->overruns;
    return same ? HEALTH_NEWS_NONE : HEALTH_NEWS_COUNTERS;
}

// Takes a report in; a change of state is logged.
static uint32_t note_report(bus_health *health, const controller_report *report) {
    // The counters go in before the state is judged, so that the log line below and the error
    // frame built by read_change carry the counters of the same report.
    uint32_t news = note_counters(health, report);
    controller_view *controller = &health->controller;
    controller_state state = CONTROLLER_ERROR_ACTIVE;
    // A report that tells no state leaves the last known one standing, so a failed read is not
    // taken for a recovery.
    if (!state_of_report(report, &state))
        return news;
    if (!controller->state_known)
        news |= HEALTH_NEWS_COUNTERS; // the window shows the state from now on
    controller->state_known = true;
    if (state == controller->state)
        return news;
    controller->state = state;
    char text[HEALTH_TEXT_SIZE];
    format_controller(controller, text);
    log_dump(logging_file, WARNING, "Bus state: %s\n", text);
    return news | HEALTH_NEWS_STATE;
}

// Reads the report; a change of state gives its error frame at `time` in *frame.
static uint32_t read_change(bus_health *health, uint64_t time, can_message *frame) {
    // Copied now because note_report overwrites the state, and the frame builder needs the old one
    // to recognise a return from bus off.
    const controller_state before = health->controller.state;
    controller_report report;
    read_report(health, &report);
    const uint32_t news = note_report(health, &report);
    // *frame is written only on a change of state; callers must test HEALTH_NEWS_STATE before they
    // count the slot as used.
    if (news & HEALTH_NEWS_STATE)
        build_state_change_frame(before, &health->controller, time, frame);
    return news;
}

uint32_t take_frame_health(bus_health *health, can_message *message, frames_around *around) {
    // The slots fill in order: at most an overflow frame and a transceiver frame before, then one
    // state change after. That makes three, the size of frames_around::frames.
    around->before = 0;
    around->after = 0;
    uint32_t news = HEALTH_NEWS_NONE;
    if (message->flags & vornMSGERR_OVERRUN) {
        build_overflow_error_frame(message->time, &around->frames[around->before++]);
        health->overrun_frames++;
        news |= HEALTH_NEWS_LOSS;
    }
    const bool fault = (message->flags & vornMSGERR_TRANSCEIVER) != 0;
    if (fault && !health->transceiver_fault)
        build_transceiver_frame(message->time, &around->frames[around->before++]);
    // Stored for a frame with the flag clear as well, so that the next fault counts as a new one.
    // frame_concerns_health lets such a frame through while this is still true.
    health->transceiver_fault = fault;
    if ((message->flags & vornMSG_ERROR_FRAME) == 0)
        return news;
    // Brings the next request forward from 1000 ms to 100 ms after the last one, see
    // request_due_ms.
    health->error_frame_seen = true;
    if (health->follows) {
        const uint32_t read = read_change(health, message->time, &around->frames[around->before]);
        around->after = (read & HEALTH_NEWS_STATE) ? 1 : 0;
        news |= read;
    }
    // Comes after the read, so the bus error carries the counters just reported and not those of
    // the frame before.
    describe_bus_error(message, &health->controller);
    return news;
}

static uint64_t request_due_ms(const bus_health *health) {
    return health->requested_ms +
           (health->error_frame_seen ? HEALTH_REQUEST_GAP_MS : HEALTH_REQUEST_INTERVAL_MS);
}

uint32_t look_at_controller(bus_health *health, uint64_t now_ms, const receive_clock *clock) {
    if (!health->follows)
        return HEALTH_NEWS_NONE;
    // Set even when nothing is due, because health_read_wait measures the remaining wait from this
    // time.
    health->looked_ms = now_ms;
    uint32_t news = HEALTH_NEWS_NONE;
    const bool answered =
        health->answer_awaited && now_ms - health->requested_ms >= HEALTH_ANSWER_MS;
    // With the queue full the read is put off: reading would move the view to the new state and
    // leave its error frame without a slot. The awaited answer also holds back the next request
    // until a slot is free.
    if ((answered || health->report_wanted) && health->pending < HEALTH_PENDING) {
        health->answer_awaited = false;
        health->report_wanted = false;
        // The frame is built in the next free slot, which joins the queue only when `pending` is
        // raised; otherwise the next read reuses it.
        news = read_change(health, realtime_ticks(clock), &health->pending_frames[health->pending]);
        if (news & HEALTH_NEWS_STATE)
            health->pending++;
    }
    // Not an else branch: the look that reads an answer may also send the next request. After a
    // request at 5000 the answer is read from 5010 on, and the next request is due at 5100 with
    // error frames or at 6000 without.
    if (!health->answer_awaited && now_ms >= request_due_ms(health)) {
        if (vornRequestChipStatus != nullptr)
            call_answered(health, "vornRequestChipStatus", vornRequestChipStatus(health->handle),
                          FAILED_REQUEST);
        // Done even if the request call is absent or failed. The library's last report is then
        // still read at the same pace, and a failing call is not retried at once.
        health->requested_ms = now_ms;
        health->answer_awaited = true;
        health->error_frame_seen = false;
    }
    return news;
}

uint32_t health_read_wait(const bus_health *health, uint32_t wait_ms) {
    if (!health->follows)
        return wait_ms;
    const uint64_t due =
        health->answer_awaited ? health->requested_ms + HEALTH_ANSWER_MS : request_due_ms(health);
    // At least 1 ms: a look that is due but cannot act yet never spins.
    const uint64_t left = due > health->looked_ms ? due - health->looked_ms : 1;
    // With a request at 5000, its answer awaited and the last look at 5003, 7 ms are left, so a
    // wait of 100 becomes 7. The cast cannot lose bits, as the value is below wait_ms.
    return left < wait_ms ? static_cast<uint32_t>(left) : wait_ms;
}

uint64_t times_library_lost_frames(const bus_health *health) {
    // The larger count and not the sum, since both may tell of the same loss.
    return health->library_overruns > health->overrun_frames ? health->library_overruns
                                                             : health->overrun_frames;
}

bool next_pending_change(bus_health *health, uint64_t time, can_message *frame) {
    // The queue is in order of reading, so the first entry alone decides. Callers repeat the call
    // to take out further changes up to `time`.
    if (health->pending == 0 || health->pending_frames[0].time > time)
        return false;
    *frame = health->pending_frames[0];
    // Lowered before the move so that it counts the frames that remain: of 3 pending, 2 move down.
    // The ranges overlap, hence memmove.
    health->pending--;
    memmove(health->pending_frames, health->pending_frames + 1,
            health->pending * sizeof health->pending_frames[0]);
    return true;
}
