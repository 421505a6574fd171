// Bit rates and bit timing: the preset table, the ranges of explicit timing and their rates.
#include "vornsim_bittiming.h"

#include "vornsim_status.h"

namespace {

// One row per named rate. The checks of classic and data parameters read just constant, bps and
// fd; the segment values matter only to vornsim_translate_preset, which hands them back to the
// caller.
struct preset {
    int64_t constant;
    int64_t bps;
    uint32_t tseg1, tseg2, sjw; // sample point (1 + tseg1) / (1 + tseg1 + tseg2)
    bool fd;                    // a CAN FD constant
};

// Classic presets sample at 87.5 % of 16 quanta; CAN FD presets use 10 quanta for the
// sample point their name gives. All divide the 80 MHz clock evenly (83 kbit/s to 0.04 %).
constexpr preset presets[] = {
    {vornBITRATE_1M, 1000000, 13, 2, 1, false},
    {vornBITRATE_500K, 500000, 13, 2, 1, false},
    {vornBITRATE_250K, 250000, 13, 2, 1, false},
    {vornBITRATE_125K, 125000, 13, 2, 1, false},
    {vornBITRATE_100K, 100000, 13, 2, 1, false},
    {vornBITRATE_62K, 62500, 13, 2, 1, false},
    {vornBITRATE_50K, 50000, 13, 2, 1, false},
    {vornBITRATE_83K, 83333, 13, 2, 1, false},
    {vornBITRATE_10K, 10000, 13, 2, 1, false},
    {vornFD_BITRATE_500K_80P, 500000, 7, 2, 2, true},
    {vornFD_BITRATE_1M_80P, 1000000, 7, 2, 2, true},
    {vornFD_BITRATE_2M_80P, 2000000, 7, 2, 2, true},
    {vornFD_BITRATE_4M_80P, 4000000, 7, 2, 2, true},
    {vornFD_BITRATE_8M_60P, 8000000, 5, 4, 2, true},
    {vornFD_BITRATE_8M_80P, 8000000, 7, 2, 2, true},
    {vornFD_BITRATE_8M_70P, 8000000, 6, 3, 2, true},
    {vornFD_BITRATE_2M_60P, 2000000, 5, 4, 2, true},
};

struct range {
    int64_t lo, hi;
};

bool in_range(int64_t value, range r) {
    return value >= r.lo && value <= r.hi;
}

// Explicit timing of vornSetBusParams (nominal) and vornSetBusParamsFd (data phase).
struct segment_limits {
    range bps, tseg1, tseg2, sjw;
};
// Values stand in member order: bps, tseg1, tseg2, sjw. Both ends of a range are allowed.
constexpr segment_limits nominal_limits = {{1000, 1000000}, {1, 255}, {1, 128}, {1, 128}};
constexpr segment_limits data_limits = {{1000, 10000000}, {1, 32}, {1, 16}, {1, 16}};

// Fields of a time-quanta record.
struct tq_limits {
    range prop, phase1, phase2, sjw, prescaler;
};
// There is no range for tq itself: check_tq_record ties it to the other fields, so a valid
// arbitration record has 3 to 639 quanta and a valid data record 3 to 80.
constexpr tq_limits arbitration_tq_limits = {{0, 255}, {1, 255}, {1, 128}, {1, 128}, {1, 1024}};
constexpr tq_limits data_tq_limits = {{0, 31}, {1, 32}, {1, 16}, {1, 16}, {1, 1024}};

// Returns a row of the static table, which stays valid for the whole run, or nullptr when no row
// has this constant.
const preset *find_preset(int64_t constant) {
    for (const preset &p : presets)
        if (p.constant == constant)
            return &p;
    return nullptr;
}

// The first failed test decides the status. A freq of 0 also lands here and fails the rate range.
int check_segments(const segment_limits &limits, int64_t freq, uint32_t tseg1, uint32_t tseg2,
                   uint32_t sjw) {
    if (!in_range(freq, limits.bps))
        return vornsimERR_BITRATE_RANGE;
    if (!in_range(tseg1, limits.tseg1) || !in_range(tseg2, limits.tseg2) ||
        !in_range(sjw, limits.sjw))
        return vornsimERR_TIMING_RANGE;
    // The jump width may not exceed either segment: tseg1 13, tseg2 2 and sjw 3 are each in range,
    // yet fail here because 3 > 2.
    if (sjw > tseg1 || sjw > tseg2)
        return vornsimERR_SJW;
    return 0;
}

int check_tq_record(const vornBusParamsTq &r, const tq_limits &limits) {
    // Tested ahead of the ranges, which exclude 0 too, so that a zero prescaler gets its own
    // status.
    if (r.prescaler == 0)
        return vornsimERR_TQ_PRESCALER;
    // The extra 1 is the fixed synchronisation quantum: prop 5, phase1 8 and phase2 2 need tq 16.
    // Ranges are not checked yet, so the sum is made in 64 bits to keep large fields from
    // wrapping.
    if (int64_t(r.tq) != int64_t(r.prop) + r.phase1 + r.phase2 + 1)
        return vornsimERR_TQ_SUM;
    if (!in_range(r.prop, limits.prop) || !in_range(r.phase1, limits.phase1) ||
        !in_range(r.phase2, limits.phase2) || !in_range(r.sjw, limits.sjw) ||
        !in_range(r.prescaler, limits.prescaler))
        return vornsimERR_TIMING_RANGE;
    if (r.sjw > r.phase1 || r.sjw > r.phase2)
        return vornsimERR_SJW;
    return 0;
}

// Call only with a record that passed check_tq_record, which rules out a zero divisor. The
// division drops fractions: prescaler 10 with tq 16 gives 500000, prescaler 60 gives 83333.
int64_t tq_bit_rate(const vornBusParamsTq &r) {
    return vornsim_can_clock_hz / (int64_t(r.prescaler) * r.tq);
}

} // namespace

int vornsim_check_bus_params(bool fd_mode, int64_t freq, uint32_t tseg1, uint32_t tseg2,
                             uint32_t sjw, uint32_t samples, int64_t *bps) {
    if (freq < 0) {
        const preset *p = find_preset(freq);
        // A CAN FD constant on a classic channel gets the same status as an unknown one.
        if (!p || (p->fd && !fd_mode))
            return vornsimERR_UNKNOWN_BITRATE;
        *bps = p->bps;
        return 0;
    }
    int status = check_segments(nominal_limits, freq, tseg1, tseg2, sjw);
    // Looked at last, so a bad rate or segment is reported before a bad sample count.
    if (status == 0 && samples != 1 && samples != 3)
        status = vornsimERR_SAMPLES;
    if (status == 0)
        *bps = freq;
    return status;
}

int vornsim_check_data_params(int64_t freq, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                              int64_t *bps) {
    if (freq < 0) {
        const preset *p = find_preset(freq);
        // Classic constants are refused here, even where a CAN FD preset has the same bit rate.
        if (!p || !p->fd)
            return vornsimERR_UNKNOWN_BITRATE;
        *bps = p->bps;
        return 0;
    }
    int status = check_segments(data_limits, freq, tseg1, tseg2, sjw);
    if (status == 0)
        *bps = freq;
    return status;
}

int vornsim_check_tq_params(const vornBusParamsTq &arbitration, const vornBusParamsTq &data,
                            int64_t *arbitration_bps, int64_t *data_bps) {
    int status = check_tq_record(arbitration, arbitration_tq_limits);
    if (status == 0)
        status = check_tq_record(data, data_tq_limits);
    // Compared only once both records are valid by themselves, so a fault within one record is
    // reported first.
    if (status == 0 && data.prescaler != arbitration.prescaler)
        status = vornsimERR_TQ_PRESCALERS;
    // Leaving before either store means the caller gets both rates or neither.
    if (status != 0)
        return status;
    *arbitration_bps = tq_bit_rate(arbitration);
    *data_bps = tq_bit_rate(data);
    return 0;
}

int vornsim_translate_preset(int64_t *freq, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                             uint32_t *samples, uint32_t *syncmode) {
    // All required pointers are tested before the first write; syncmode alone may be null.
    if (!freq || !tseg1 || !tseg2 || !sjw || !samples)
        return vornsimERR_NULL_POINTER;
    // *freq is input and output, so the lookup must come before it is overwritten. The 500K
    // classic preset comes back as 500000, 13, 2, 1 with 1 sample.
    const preset *p = find_preset(*freq);
    if (!p)
        return vornsimERR_UNKNOWN_BITRATE;
    *freq = p->bps;
    *tseg1 = p->tseg1;
    *tseg2 = p->tseg2;
    *sjw = p->sjw;
    *samples = 1;
    if (syncmode)
        *syncmode = 0;
    return 0;
}
