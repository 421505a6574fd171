// The status table and vornGetErrorText. The numbers and texts are those of README.md.
#include "vornsim_test_support.h"

#include <climits>
#include <cstring>
#include <set>

namespace {

struct status_case {
    int status;
    const char *text;
};

// The numbers run from 0 down to -28 without a gap. A new status would take -29, which a test
// below uses as its example of an unknown one, so both must change together.
const status_case documented_statuses[] = {
    {0, "no error"},
    {-1, "library not initialized"},
    {-2, "no frame within the wait"},
    {-3, "no such channel"},
    {-4, "invalid or closed handle"},
    {-5, "null pointer argument"},
    {-6, "unknown channel data item"},
    {-7, "buffer too small"},
    {-8, "channel cannot run CAN FD"},
    {-9, "unknown bit rate constant"},
    {-10, "bit rate out of range"},
    {-11, "bit timing value out of range"},
    {-12, "sjw larger than the smaller phase segment"},
    {-13, "number of samples must be 1 or 3"},
    {-14, "time quanta prescaler is 0"},
    {-15, "tq is not prop + phase1 + phase2 + 1"},
    {-16, "data prescaler differs from arbitration prescaler"},
    {-17, "channel does not take time quanta parameters"},
    {-18, "channel not opened for CAN FD"},
    {-19, "channel is not on the bus"},
    {-20, "unknown ioctl function"},
    {-21, "bad ioctl buffer size"},
    {-22, "timer scale out of range"},
    {-23, "unknown bus output mode"},
    {-24, "unknown open flags"},
    {-25, "channel already open"},
    {-26, "virtual bus configuration refused (see standard error)"},
    {-27, "replay file unusable (see standard error)"},
    {-28, "end of flood"},
};

TEST(ErrorText, EveryDocumentedStatusHasItsText) {
    ASSERT_EQ(init_with(""), 0);
    for (const status_case &c : documented_statuses) {
        char text[256];
        // Filling with 'x' means the terminator that EXPECT_STREQ depends on has to come from the
        // call and not from memory that happened to be zero.
        memset(text, 'x', sizeof text);
        EXPECT_EQ(vornGetErrorText(c.status, text, sizeof text), 0);
        EXPECT_STREQ(text, c.text) << "status " << c.status;
    }
}

TEST(ErrorText, NamedConstantsMatchTheTable) {
    // Every negative status of the table except -2 has a constant here, 27 in all. The checks
    // below prove the values distinct and known, but not which constant goes with which text.
    const int named[] = {vornsimERR_NOT_INITIALIZED,
                         vornsimERR_NO_CHANNEL,
                         vornsimERR_BAD_HANDLE,
                         vornsimERR_NULL_POINTER,
                         vornsimERR_UNKNOWN_ITEM,
                         vornsimERR_BUFFER_TOO_SMALL,
                         vornsimERR_NO_CAN_FD,
                         vornsimERR_UNKNOWN_BITRATE,
                         vornsimERR_BITRATE_RANGE,
                         vornsimERR_TIMING_RANGE,
                         vornsimERR_SJW,
                         vornsimERR_SAMPLES,
                         vornsimERR_TQ_PRESCALER,
                         vornsimERR_TQ_SUM,
                         vornsimERR_TQ_PRESCALERS,
                         vornsimERR_NO_TQ,
                         vornsimERR_NOT_FD_MODE,
                         vornsimERR_NOT_ON_BUS,
                         vornsimERR_IOCTL_FUNCTION,
                         vornsimERR_IOCTL_SIZE,
                         vornsimERR_TIMER_SCALE,
                         vornsimERR_OUTPUT_MODE,
                         vornsimERR_OPEN_FLAGS,
                         vornsimERR_ALREADY_OPEN,
                         vornsimERR_BAD_CONFIG,
                         vornsimERR_REPLAY_FILE,
                         vornsimERR_FLOOD_END};
    std::set<int> seen;
    for (int status : named) {
        EXPECT_LT(status, 0);
        EXPECT_NE(status, vornERR_NOMSG) << "-2 means only: no frame within the wait";
        // insert reports false in second when the value is already in the set, which catches two
        // constants sharing one number.
        EXPECT_TRUE(seen.insert(status).second) << "status " << status << " used twice";
        // rfind with position 0 can match only at the very start, so it gives 0 for the generic
        // text and npos for any other.
        EXPECT_NE(error_text(status).rfind("unknown status", 0), 0u) << status;
    }
}

TEST(ErrorText, UnknownStatusGetsAGenericTextWithItsNumber) {
    ASSERT_EQ(init_with(""), 0);
    EXPECT_EQ(error_text(-29), "unknown status -29");
    // A positive number is not taken for its negative twin: 7 is unknown although -7 means "buffer
    // too small".
    EXPECT_EQ(error_text(7), "unknown status 7");
    // INT_MIN has no positive counterpart in an int, so the number cannot be formatted by negating
    // it first.
    EXPECT_EQ(error_text(INT_MIN), "unknown status -2147483648");
}

TEST(ErrorText, TextIsCutToSizeAndAlwaysTerminated) {
    ASSERT_EQ(init_with(""), 0);
    // The size includes the terminator. Size 7 leaves room for the 6 letters of "buffer", size 1
    // for the terminator only. "buffer too small" has 16 characters and just fits into 17. The
    // generic text is cut the same way: 12 gives the 11 characters "unknown sta".
    const struct {
        int status;
        uint32_t size;
        const char *expected;
    } cases[] = {
        {-7, 7, "buffer"},
        {-7, 1, ""},
        {-7, 17, "buffer too small"},
        {-1234, 12, "unknown sta"},
    };
    for (const auto &c : cases) {
        char text[64];
        memset(text, 'x', sizeof text);
        EXPECT_EQ(vornGetErrorText(c.status, text, c.size), 0);
        EXPECT_STREQ(text, c.expected);
        // The byte right after the given size must still be the filler. The array of 64 is larger
        // than the largest size, 17, so this index stays inside it.
        EXPECT_EQ(text[c.size], 'x') << "wrote beyond size " << c.size;
    }
}

TEST(ErrorText, SizeZeroWritesNothing) {
    ASSERT_EQ(init_with(""), 0);
    char text[4] = {'x', 'x', 'x', 'x'};
    // With size 0 there is no room even for a terminator, yet the call still counts as a success.
    EXPECT_EQ(vornGetErrorText(-3, text, 0), 0);
    EXPECT_EQ(text[0], 'x');
}

TEST(ErrorText, NullTextIsRefused) {
    ASSERT_EQ(init_with(""), 0);
    EXPECT_EQ(vornGetErrorText(-3, nullptr, 256), vornsimERR_NULL_POINTER);
    // The pointer is checked before the size: size 0 would write nothing, but null is refused all
    // the same.
    EXPECT_EQ(vornGetErrorText(-3, nullptr, 0), vornsimERR_NULL_POINTER);
}

TEST(ErrorText, WorksWhenInitializationFailed) {
    // The program explains a failed vornInitializeLibrary with vornGetErrorText.
    ASSERT_EQ(init_with("fail vornInitializeLibrary -77\n"), -77);
    // The text lookup must not depend on a successful initialization, since it is the one call
    // that can still explain the failure.
    EXPECT_EQ(error_text(-3), "no such channel");
}

} // namespace
