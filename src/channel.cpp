// A capture's channel: opened, configured from the options, and put on the bus.
#include "channel.h"

#include "channel_facts.h"
#include "cmdline.h"
#include "log.h"

#include <string.h>

enum {
    OPEN_CLASSIC = vornOPEN_ACCEPT_VIRTUAL | vornOPEN_REQUIRE_INIT, // 0x220
    OPEN_CAN_FD = OPEN_CLASSIC | vornOPEN_CAN_FD,                   // 0x620
};

// The recursion ends only at exponent 0, so the exponent must not be negative; 9 is the largest
// whose result fits in 32 bits.
static constexpr uint32_t power_of_ten(int exponent) {
    return exponent == 0 ? 1 : 10 * power_of_ten(exponent - 1);
}

// The library takes the tick's length in microseconds: 1000 for milliseconds, 1 for
// microseconds.
static uint32_t timer_scale_microseconds(int32_t tick_decimals) {
    // Equal values give exponent 0 and a scale of 1; a tick with three decimals fewer gives
    // exponent 3 and 1000. tick_decimals must therefore not exceed TIMESTAMP_RESOLUTION_US.
    return power_of_ten(TIMESTAMP_RESOLUTION_US - tick_decimals);
}

static uint32_t smaller(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Total quanta of a bit: the sync quantum and the segments, in 32-bit arithmetic as the
// hardware's registers hold it; a sum that wraps reads as negative and is refused.
static int32_t quanta_per_bit(uint32_t prop, uint32_t phase1, uint32_t phase2) {
    // Example: prop 2, phase1 5 and phase2 2 give 2 + 5 + 2 + 1 = 10 quanta.
    return static_cast<int32_t>(prop + phase1 + phase2 + 1u);
}

// Checks the arbitration-phase timing; returns 0 when it can be applied.
static int check_arbitration_timing(const cmdline *cmd) {
    int32_t tq = quanta_per_bit(cmd->prop_arbitration_advanced, cmd->phase1_arbitration_advanced,
                                cmd->phase2_arbitration_advanced);
    if (tq < MIN_TIME_QUANTA) {
        log_dump(logging_file, ERROR,
                 "tq for arbitration needs to be greater than 3 is %d. Check vorn documentation "
                 "for more information.\n",
                 tq);
        return 1;
    }
    // Resynchronisation may lengthen phase1 or shorten phase2 by up to sjw quanta, so the shorter
    // of the two is the limit. With phase1 5 and phase2 2, an sjw of 2 passes and 3 is refused.
    if (cmd->sjw_arbitration_advanced >
        smaller(cmd->phase1_arbitration_advanced, cmd->phase2_arbitration_advanced)) {
        log_dump(logging_file, ERROR,
                 "sjw for arbitration needs to be less than or equal to the smallest of phase1 "
                 "and phase2 for arbitration. Check vorn documentation for more information.\n");
        return 1;
    }
    // This value also serves the data phase, so the one test covers both.
    if (cmd->prescaler_arbitration_advanced == 0) {
        log_dump(logging_file, ERROR,
                 "prescaler for arbitration needs to be greater or equal to 1. Check vorn "
                 "documentation for more information.\n");
        return 1;
    }
    return 0;
}

// Checks the data-phase timing; returns 0 when it can be applied. Its propagation
// segment is always 0 when applied, so it does not count.
static int check_data_timing(const cmdline *cmd) {
    // Passing 0 for prop, whatever the record holds, lets this check run before
    // correct_data_timing has cleared the field.
    int32_t tq = quanta_per_bit(0, cmd->phase1_data_advanced, cmd->phase2_data_advanced);
    if (tq < MIN_TIME_QUANTA) {
        log_dump(logging_file, ERROR,
                 "tq for data phase needs to be greater than 3 is %d. Check vorn documentation "
                 "for more information.\n",
                 tq);
        return 1;
    }
    if (cmd->sjw_data_advanced > smaller(cmd->phase1_data_advanced, cmd->phase2_data_advanced)) {
        log_dump(logging_file, ERROR,
                 "sjw for data phase needs to be less than or equal to the smallest of phase1 and "
                 "phase2 for data phase. Check vorn documentation for more information.\n");
        return 1;
    }
    return 0;
}

// The data phase has no propagation segment and shares the arbitration prescaler; other
// values are corrected in the record, with a warning unless the field was left blank (0).
static void correct_data_timing(cmdline *cmd) {
    if (cmd->prop_data_advanced != 0) {
        uint32_t was = cmd->prop_data_advanced;
        cmd->prop_data_advanced = 0;
        log_dump(logging_file, WARNING,
                 "prop for data phase needs to be 0, it has been changed to 0 was %d. Check vorn "
                 "documentation for more information.\n",
                 static_cast<int>(was));
    }
    if (cmd->prescaler_data_advanced != cmd->prescaler_arbitration_advanced) {
        // The warning must precede the assignment because it prints the old value. With an
        // arbitration prescaler of 2, a data prescaler of 4 is reported and becomes 2, while 0
        // becomes 2 silently.
        if (cmd->prescaler_data_advanced != 0)
            log_dump(logging_file, WARNING,
                     "prescaler for data phase needs to be equal to arbitration prescaler, it has "
                     "been changed to arbitration prescaler was %d. Check vorn documentation for "
                     "more information.\n",
                     static_cast<int>(cmd->prescaler_data_advanced));
        cmd->prescaler_data_advanced = cmd->prescaler_arbitration_advanced;
    }
}

// The five segment arguments share one type, so the compiler won't catch a swapped pair; note that
// sjw comes before prop.
static vornBusParamsTq timing_record(int32_t tq, uint32_t phase1, uint32_t phase2, uint32_t sjw,
                                     uint32_t prop, uint32_t prescaler) {
    vornBusParamsTq record;
    record.tq = tq;
    record.phase1 = static_cast<int32_t>(phase1);
    record.phase2 = static_cast<int32_t>(phase2);
    record.sjw = static_cast<int32_t>(sjw);
    record.prop = static_cast<int32_t>(prop);
    record.prescaler = static_cast<int32_t>(prescaler);
    return record;
}

// CAN FD with explicit time-quanta timing for both phases.
static int set_time_quanta_timing(vornHandle handle, cmdline *cmd) {
    // Both checks run before any correction, so refused timing leaves the record unchanged. The
    // first failure ends the checks, and only that one is logged.
    if (check_arbitration_timing(cmd) != 0 || check_data_timing(cmd) != 0)
        return 1;
    correct_data_timing(cmd);
    vornBusParamsTq arbitration = timing_record(
        quanta_per_bit(cmd->prop_arbitration_advanced, cmd->phase1_arbitration_advanced,
                       cmd->phase2_arbitration_advanced),
        cmd->phase1_arbitration_advanced, cmd->phase2_arbitration_advanced,
        cmd->sjw_arbitration_advanced, cmd->prop_arbitration_advanced,
        cmd->prescaler_arbitration_advanced);
    // The literal 0 and the arbitration prescaler equal what correct_data_timing has just stored,
    // so the applied timing and the record agree.
    vornBusParamsTq data =
        timing_record(quanta_per_bit(0, cmd->phase1_data_advanced, cmd->phase2_data_advanced),
                      cmd->phase1_data_advanced, cmd->phase2_data_advanced, cmd->sjw_data_advanced,
                      0, cmd->prescaler_arbitration_advanced);
    return check("vornSetBusParamsFdTq", vornSetBusParamsFdTq(handle, arbitration, data), ERROR);
}

// The bit timing: CAN FD decides first, then the advanced flag of that mode.
static int set_bus_timing(vornHandle handle, cmdline *cmd) {
    // The CAN FD advanced flag has no effect unless canfd is set, and in CAN FD mode
    // advanced_bus_conf is ignored.
    if (cmd->canfd && cmd->advanced_bus_conf_canfd)
        return set_time_quanta_timing(handle, cmd);
    if (cmd->canfd) {
        // The arbitration bitrate is set first; if that fails, the data bitrate is not attempted.
        if (check("vornSetBusParams",
                  vornSetBusParams(handle, cmd->bitrate_arbitration_phase, 0, 0, 0, 0, 0), ERROR))
            return 1;
        return check("vornSetBusParamsFd",
                     vornSetBusParamsFd(handle, cmd->bitrate_data_phase, 0, 0, 0), ERROR);
    }
    if (cmd->advanced_bus_conf)
        return check("vornSetBusParamsTq",
                     vornSetBusParams(handle, static_cast<int64_t>(cmd->bitrate_advanced),
                                      cmd->tseg1_advanced, cmd->tseg2_advanced, cmd->sjw_advanced,
                                      cmd->nr_sampling_points_advanced, 0),
                     ERROR);
    log_dump(logging_file, DEBUG, "Set bitrate: %d\n", cmd->bitrate);
    return check("vornSetBusParams", vornSetBusParams(handle, cmd->bitrate, 0, 0, 0, 0, 0), ERROR);
}

// Everything between opening and bus on; returns 0 when the channel is ready for it.
static int configure_channel(vornHandle handle, cmdline *cmd) {
    if (set_bus_timing(handle, cmd) != 0)
        return 1;
    if (check("vornFlushReceiveQueue", vornFlushReceiveQueue(handle), ERROR) ||
        check("vornFlushTransmitQueue", vornFlushTransmitQueue(handle), ERROR))
        return 1;
    // Silent mode has to be set before bus on, or the channel could acknowledge frames on a bus it
    // should only listen to. Without the option the output mode is not touched.
    if (cmd->silent &&
        check("vornSetBusOutputControl", vornSetBusOutputControl(handle, vornDRIVER_SILENT), ERROR))
        return 1;
    // The request takes the value by address and size, so it needs a variable of its own.
    uint32_t tick = timer_scale_microseconds(cmd->timestamp_resolution);
    return check("vornIoCtl(vornIOCTL_SET_TIMER_SCALE)",
                 vornIoCtl(handle, vornIOCTL_SET_TIMER_SCALE, &tick, sizeof tick), ERROR);
}

// Returns an open handle that is not yet on the bus and that the caller must close, or -1 after a
// failure.
vornHandle init_ctrl(int32_t channel, cmdline *cmd) {
    int32_t flags = OPEN_CLASSIC;
    if (cmd->canfd) {
        // Asking before the channel is opened means a refusal has nothing to close.
        if (!has_canfd_cap(channel)) {
            log_dump(logging_file, ERROR,
                     "The interface does not support canFD so it can't be enabled. Interface %d",
                     channel);
            return -1;
        }
        flags = OPEN_CAN_FD;
    }
    vornHandle handle = vornOpenChannel(channel, flags);
    // Only negative values mean failure; 0 is a valid handle.
    if (handle < 0) {
        log_dump(logging_file, ERROR, "vornOpenChannel failed on channel %d, stat=%d\n", channel,
                 handle);
        return -1;
    }
    if (configure_channel(handle, cmd) != 0) {
        vornClose(handle); // release the adapter now, not only when the process ends
        return -1;
    }
    return handle;
}

// Returns 0 with the handle still open, or 1 with it closed, after which the caller must neither
// use nor close it.
int put_channel_on_bus(int32_t channel, vornHandle handle) {
    if (check("vornBusOn", vornBusOn(handle), ERROR)) {
        vornClose(handle);
        return 1;
    }
    char description[CHANNEL_TEXT_SIZE];
    // The description serves only the log line, so this result is not tested and cannot stop a
    // channel that is already on the bus.
    check("vornGetChannelData(DEVDESCR_ASCII)", read_channel_description(channel, description),
          WARNING);
    log_dump(logging_file, DEBUG, "Opened channel %d - %s (hnd=0x%x)\n", channel, description,
             static_cast<unsigned>(handle));
    return 0;
}
