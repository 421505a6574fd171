// vornTranslateBaud: every preset turns into its bit rate, with plausible timing.
#include "vornsim_test_support.h"

namespace {

// One preset: the negative constant passed in through freq, the bit rate that must replace it
// there, and the sample point in whole percent, rounded down.
struct preset_case {
    int64_t constant;
    int64_t bps;
    int sample_percent; // sample point the timing outputs give
};

const preset_case presets[] = {
    {-1, 1000000, 87},    {-2, 500000, 87},     {-3, 250000, 87},     {-4, 125000, 87},
    {-5, 100000, 87},     {-6, 62500, 87},      {-7, 50000, 87},      {-8, 83333, 87},
    {-9, 10000, 87},      {-1000, 500000, 80},  {-1001, 1000000, 80}, {-1002, 2000000, 80},
    {-1003, 4000000, 80}, {-1004, 8000000, 60}, {-1005, 8000000, 80}, {-1006, 8000000, 70},
    {-1007, 2000000, 60},
};

TEST(TranslateBaud, EveryPresetTurnsIntoItsBitRate) {
    ASSERT_EQ(init_with(""), 0);
    for (const preset_case &p : presets) {
        int64_t freq = p.constant;
        // syncmode starts at 99 so that the later check for 0 passes only if the call wrote it.
        uint32_t tseg1 = 0, tseg2 = 0, sjw = 0, samples = 0, syncmode = 99;
        ASSERT_EQ(vornTranslateBaud(&freq, &tseg1, &tseg2, &sjw, &samples, &syncmode), 0)
            << p.constant;
        EXPECT_EQ(freq, p.bps) << p.constant;
        // The 1 is the sync segment. Integer division drops the fraction: tseg1 6 and tseg2 1
        // would give 700 / 8 = 87.
        EXPECT_EQ(100 * (1 + tseg1) / (1 + tseg1 + tseg2), uint32_t(p.sample_percent))
            << p.constant;
        EXPECT_GE(sjw, 1u);
        // Resynchronisation can shorten the second segment by up to sjw, so sjw must fit inside
        // it.
        EXPECT_LE(sjw, tseg2);
        EXPECT_EQ(samples, 1u);
        EXPECT_EQ(syncmode, 0u);
    }
}

TEST(TranslateBaud, RefusalLeavesTheValueAlone) {
    ASSERT_EQ(init_with(""), 0);
    // Values between and just past the two preset runs, zero, and a plain bit rate, refused
    // although a preset yields it.
    for (int64_t refused :
         {int64_t(-10), int64_t(-999), int64_t(-1008), int64_t(0), int64_t(500000)}) {
        int64_t freq = refused;
        uint32_t a = 7, b = 7, c = 7, d = 7;
        EXPECT_EQ(vornTranslateBaud(&freq, &a, &b, &c, &d, nullptr), vornsimERR_UNKNOWN_BITRATE);
        EXPECT_EQ(freq, refused);
        // Four outputs still at 7 add up to 28.
        EXPECT_EQ(a + b + c + d, 28u);
    }
}

} // namespace
