// Every call checked the way the hardware's library would check it, as one table of calls.
//
// One table of bad (and a few good) calls runs against the default world, with channel 0 opened for
// CAN FD and channel 1 opened classic, neither on the bus yet.
#include "vornsim_test_support.h"

#include <functional>

namespace {

// Opens the two channels that the table's calls work on. Handles are given out from 0 in the order
// of opening, so here they equal the channel numbers.
class Validation : public testing::Test {
  protected:
    void SetUp() override {
        // Initializing again drops the channels opened before, which lets SetUp run many times
        // within one test.
        ASSERT_EQ(init_with(""), 0);
        fd = vornOpenChannel(0, 0x620);
        classic = vornOpenChannel(1, 0x220);
        ASSERT_EQ(fd, 0);
        ASSERT_EQ(classic, 1);
    }
    // Both start at -1, a handle that is refused, so they do not name a channel before SetUp has
    // opened one.
    vornHandle fd = -1;
    vornHandle classic = -1;
};

constexpr vornHandle never_opened = 77;

// One row of the table: a call that is given both open handles and uses the one it needs, or
// neither, and the result it must return. The text names the row when it fails.
struct call_case {
    const char *what;
    std::function<int(vornHandle fd, vornHandle classic)> call;
    int expected;
};

vornBusParamsTq tq(int32_t tq, int32_t phase1, int32_t phase2, int32_t sjw, int32_t prop,
                   int32_t prescaler) {
    return {tq, phase1, phase2, sjw, prop, prescaler};
}

// In a valid set tq is 1 + phase1 + phase2 + prop: here 1 + 5 + 4 + 6 = 16, and for the data phase
// below 1 + 4 + 3 + 0 = 8. Both use prescaler 2, because the two must be equal. The bad rows
// change one of these sets so that one rule is broken.
const vornBusParamsTq good_arbitration = tq(16, 5, 4, 2, 6, 2);
const vornBusParamsTq good_data = tq(8, 4, 3, 1, 0, 2);

int channel_data(int32_t channel, int32_t item, size_t size) {
    // The size is passed on as given, so a row must not claim more than these 512 bytes.
    uint8_t buffer[512];
    return vornGetChannelData(channel, item, buffer, size);
}

int read_on(vornHandle h) {
    return read_frame(h).status;
}

int ioctl_value(vornHandle h, uint32_t function, uint32_t value, uint32_t size) {
    // Two words, so that the row claiming size 8 still describes memory that exists.
    uint32_t buffer[2] = {value, 0};
    return vornIoCtl(h, function, buffer, size);
}

// Takes freq by value, so the bit rate written back by the call stays in this copy and only the
// status comes out.
int translate(int64_t freq) {
    uint32_t a, b, c, d;
    return vornTranslateBaud(&freq, &a, &b, &c, &d, nullptr);
}

// Rows with two possible faults would depend on the order of the library's checks, so most rows
// leave everything valid but the one thing they name. Limits are tried just outside the range,
// such as bit rates 999 and 1000001, and a few good calls returning 0 show that the checks do not
// refuse too much.
const call_case call_cases[] = {
    // Channel numbers and channel data.
    {"count into null", [](int, int) { return vornGetNumberOfChannels(nullptr); }, -5},
    {"data of channel -1", [](int, int) { return channel_data(-1, 1, 4); }, -3},
    {"data of channel 2", [](int, int) { return channel_data(2, 1, 4); }, -3},
    {"unknown item 99", [](int, int) { return channel_data(0, 99, 256); }, -6},
    {"unknown item 0", [](int, int) { return channel_data(0, 0, 256); }, -6},
    {"cap into 3 bytes", [](int, int) { return channel_data(0, 1, 3); }, -7},
    {"serial into 4 bytes", [](int, int) { return channel_data(0, 7, 4); }, -7},
    {"cap_ex into 8 bytes", [](int, int) { return channel_data(0, 47, 8); }, -7},
    {"24-byte description into 24", [](int, int) { return channel_data(0, 26, 24); }, -7},
    {"24-byte description into 25", [](int, int) { return channel_data(0, 26, 25); }, 0},
    {"item into null", [](int, int) { return vornGetChannelData(0, 1, nullptr, 4); }, -5},
    // Opening.
    {"open channel -1", [](int, int) { return vornOpenChannel(-1, 0x220); }, -3},
    {"open channel 2", [](int, int) { return vornOpenChannel(2, 0x220); }, -3},
    {"CAN FD on classic channel 1",
     [](int, int c) {
         // Channel 1 is already open, and opening it again would give -25. Closing it first leaves
         // the missing CAN FD capability as the reason, hence -8.
         vornClose(c);
         return vornOpenChannel(1, 0x620);
     },
     -8},
    {"open twice", [](int, int) { return vornOpenChannel(0, 0x620); }, -25},
    {"unknown open flag 0x1000",
     [](int f, int) {
         // Closed first for the same reason. The flags are the accepted 0x220 with 0x1000 added,
         // so only the added bit can be at fault.
         vornClose(f);
         return vornOpenChannel(0, 0x1220);
     },
     -24},
    {"negative open flags",
     [](int f, int) {
         // As a bit pattern -1 sets every flag, the unknown ones included, so it gets the same
         // status as the single unknown flag above.
         vornClose(f);
         return vornOpenChannel(0, -1);
     },
     -24},
    // Handles.
    {"params on unopened handle",
     [](int, int) { return vornSetBusParams(never_opened, -2, 0, 0, 0, 0, 0); }, -4},
    {"params on handle -1", [](int, int) { return vornSetBusParams(-1, -2, 0, 0, 0, 0, 0); }, -4},
    {"params on closed handle",
     [](int f, int) {
         // The handle was valid a moment ago, but once closed it is treated like one that was
         // never opened.
         vornClose(f);
         return vornSetBusParams(f, -2, 0, 0, 0, 0, 0);
     },
     -4},
    {"close twice",
     [](int f, int) {
         // Only the second close is judged. If the first one failed, the result would still be -4,
         // but SetUp has just opened this handle.
         vornClose(f);
         return vornClose(f);
     },
     -4},
    {"flush receive, bad handle", [](int, int) { return vornFlushReceiveQueue(never_opened); }, -4},
    {"flush transmit, bad handle", [](int, int) { return vornFlushTransmitQueue(never_opened); },
     -4},
    {"flush both", [](int f, int) { return vornFlushReceiveQueue(f) + vornFlushTransmitQueue(f); },
     0},
    {"bus on, bad handle", [](int, int) { return vornBusOn(never_opened); }, -4},
    {"read, bad handle", [](int, int) { return read_on(never_opened); }, -4},
    // Classic bus parameters.
    {"classic presets -1 .. -9",
     [](int, int c) {
         // Adds up nine statuses so that one row covers all the presets. Failures are negative and
         // success is 0, so they cannot cancel out, and a sum of 0 means that each call succeeded.
         int sum = 0;
         for (int64_t preset = -1; preset >= -9; preset--)
             sum += vornSetBusParams(c, preset, 0, 0, 0, 0, 0);
         return sum;
     },
     0},
    {"preset -10", [](int, int c) { return vornSetBusParams(c, -10, 0, 0, 0, 0, 0); }, -9},
    {"CAN FD preset on classic open",
     [](int, int c) { return vornSetBusParams(c, -1001, 0, 0, 0, 0, 0); }, -9},
    {"CAN FD preset as arbitration rate",
     [](int f, int) { return vornSetBusParams(f, -1001, 0, 0, 0, 0, 0); }, 0},
    {"preset -1008 on CAN FD open",
     [](int f, int) { return vornSetBusParams(f, -1008, 0, 0, 0, 0, 0); }, -9},
    {"explicit 500 kbit/s", [](int, int c) { return vornSetBusParams(c, 500000, 13, 2, 1, 1, 0); },
     0},
    {"explicit, 3 samples", [](int, int c) { return vornSetBusParams(c, 125000, 13, 2, 1, 3, 0); },
     0},
    {"bit rate 0", [](int, int c) { return vornSetBusParams(c, 0, 13, 2, 1, 1, 0); }, -10},
    {"bit rate 999", [](int, int c) { return vornSetBusParams(c, 999, 13, 2, 1, 1, 0); }, -10},
    {"bit rate 1000001", [](int, int c) { return vornSetBusParams(c, 1000001, 13, 2, 1, 1, 0); },
     -10},
    {"tseg1 0", [](int, int c) { return vornSetBusParams(c, 500000, 0, 2, 1, 1, 0); }, -11},
    {"tseg1 256", [](int, int c) { return vornSetBusParams(c, 500000, 256, 2, 1, 1, 0); }, -11},
    {"tseg2 0", [](int, int c) { return vornSetBusParams(c, 500000, 13, 0, 1, 1, 0); }, -11},
    {"tseg2 129", [](int, int c) { return vornSetBusParams(c, 500000, 13, 129, 1, 1, 0); }, -11},
    {"sjw 0", [](int, int c) { return vornSetBusParams(c, 500000, 13, 2, 0, 1, 0); }, -11},
    {"sjw above tseg2", [](int, int c) { return vornSetBusParams(c, 500000, 13, 2, 3, 1, 0); },
     -12},
    {"samples 2", [](int, int c) { return vornSetBusParams(c, 500000, 13, 2, 1, 2, 0); }, -13},
    {"samples 0", [](int, int c) { return vornSetBusParams(c, 500000, 13, 2, 1, 0, 0); }, -13},
    // CAN FD data phase.
    {"data phase on classic open", [](int, int c) { return vornSetBusParamsFd(c, -1005, 0, 0, 0); },
     -18},
    {"data presets -1000 .. -1007",
     [](int f, int) {
         // The same sum over the eight data presets. The rows below show that -999, just outside
         // this range, and the classic preset -2 are refused.
         int sum = 0;
         for (int64_t preset = -1000; preset >= -1007; preset--)
             sum += vornSetBusParamsFd(f, preset, 0, 0, 0);
         return sum;
     },
     0},
    {"classic preset as data rate", [](int f, int) { return vornSetBusParamsFd(f, -2, 0, 0, 0); },
     -9},
    {"data preset -999", [](int f, int) { return vornSetBusParamsFd(f, -999, 0, 0, 0); }, -9},
    {"explicit data 4 Mbit/s", [](int f, int) { return vornSetBusParamsFd(f, 4000000, 15, 4, 4); },
     0},
    {"data 11 Mbit/s", [](int f, int) { return vornSetBusParamsFd(f, 11000000, 7, 2, 2); }, -10},
    {"data tseg1 33", [](int f, int) { return vornSetBusParamsFd(f, 2000000, 33, 2, 1); }, -11},
    {"data sjw above tseg2", [](int f, int) { return vornSetBusParamsFd(f, 2000000, 7, 2, 3); },
     -12},
    // Time quanta.
    {"time quanta, good",
     [](int f, int) { return vornSetBusParamsFdTq(f, good_arbitration, good_data); }, 0},
    {"time quanta without the capability",
     [](int, int c) { return vornSetBusParamsFdTq(c, good_arbitration, good_data); }, -17},
    {"time quanta on classic open",
     [](int f, int) {
         // Channel 0 can do time quanta but is reopened here without CAN FD, so the status is -18.
         // Channel 1 lacks the capability itself and gives -17 in the row above, which is why this
         // case needs channel 0.
         vornClose(f);
         return vornSetBusParamsFdTq(vornOpenChannel(0, 0x220), good_arbitration, good_data);
     },
     -18},
    {"arbitration prescaler 0",
     [](int f, int) { return vornSetBusParamsFdTq(f, tq(16, 5, 4, 2, 6, 0), good_data); }, -14},
    {"data prescaler 0",
     [](int f, int) { return vornSetBusParamsFdTq(f, good_arbitration, tq(8, 4, 3, 1, 0, 0)); },
     -14},
    {"arbitration tq not the sum",
     [](int f, int) { return vornSetBusParamsFdTq(f, tq(15, 5, 4, 2, 6, 2), good_data); }, -15},
    {"data tq not the sum",
     [](int f, int) { return vornSetBusParamsFdTq(f, good_arbitration, tq(7, 4, 3, 1, 0, 2)); },
     -15},
    {"arbitration sjw above phase2",
     [](int f, int) { return vornSetBusParamsFdTq(f, tq(16, 5, 4, 5, 6, 2), good_data); }, -12},
    {"data sjw above phase1",
     [](int f, int) { return vornSetBusParamsFdTq(f, good_arbitration, tq(8, 2, 5, 3, 0, 2)); },
     -12},
    {"negative phase1",
     [](int f, int) { return vornSetBusParamsFdTq(f, tq(16, -1, 10, 1, 6, 2), good_data); }, -11},
    {"data prop 32",
     [](int f, int) { return vornSetBusParamsFdTq(f, good_arbitration, tq(40, 4, 3, 1, 32, 2)); },
     -11},
    {"prescaler 1025",
     [](int f, int) {
         // Both prescalers are 1025, because changing just one would also break the rule that they
         // are equal, which has its own status, -16.
         return vornSetBusParamsFdTq(f, tq(16, 5, 4, 2, 6, 1025), tq(8, 4, 3, 1, 0, 1025));
     },
     -11},
    {"prescalers differ",
     [](int f, int) { return vornSetBusParamsFdTq(f, good_arbitration, tq(8, 4, 3, 1, 0, 3)); },
     -16},
    // Output control and ioctl.
    {"silent mode", [](int f, int) { return vornSetBusOutputControl(f, 1); }, 0},
    {"normal mode", [](int f, int) { return vornSetBusOutputControl(f, 4); }, 0},
    {"output mode 2", [](int f, int) { return vornSetBusOutputControl(f, 2); }, -23},
    {"timer scale 1", [](int f, int) { return ioctl_value(f, 6, 1, 4); }, 0},
    {"ioctl function 7", [](int f, int) { return ioctl_value(f, 7, 1000, 4); }, -20},
    {"ioctl into null", [](int f, int) { return vornIoCtl(f, 6, nullptr, 4); }, -5},
    {"ioctl size 8", [](int f, int) { return ioctl_value(f, 6, 1000, 8); }, -21},
    {"ioctl size 2", [](int f, int) { return ioctl_value(f, 6, 1000, 2); }, -21},
    {"timer scale 0", [](int f, int) { return ioctl_value(f, 6, 0, 4); }, -22},
    {"timer scale 1000001", [](int f, int) { return ioctl_value(f, 6, 1000001, 4); }, -22},
    // Reading.
    {"read before bus on", [](int f, int) { return read_on(f); }, -19},
    {"read into null id",
     [](int f, int) {
         uint8_t data[64];
         uint32_t dlc, flags;
         uint64_t time;
         // Before bus on a read gives -19. With the channel on the bus, the null id is the only
         // fault left.
         vornBusOn(f);
         return vornReadWait(f, nullptr, data, &dlc, &flags, &time, 0);
     },
     -5},
    {"read into null time",
     [](int f, int) {
         int64_t id;
         uint8_t data[64];
         uint32_t dlc, flags;
         // On the bus for the same reason, this time with the last of the output pointers missing.
         vornBusOn(f);
         return vornReadWait(f, &id, data, &dlc, &flags, nullptr, 0);
     },
     -5},
    {"bus on twice",
     [](int f, int) {
         // The first call changes the state and the second is the one judged: going on the bus
         // again is accepted and returns 0.
         vornBusOn(f);
         return vornBusOn(f);
     },
     0},
    // The bus's health: on any open channel, on the bus or not.
    {"request, bad handle", [](int, int) { return vornRequestChipStatus(never_opened); }, -4},
    {"request before bus on", [](int f, int) { return vornRequestChipStatus(f); }, 0},
    {"status, bad handle",
     [](int, int) {
         uint64_t flags;
         return vornReadStatus(-1, &flags);
     },
     -4},
    {"status into null", [](int f, int) { return vornReadStatus(f, nullptr); }, -5},
    {"status of a closed channel",
     [](int f, int) {
         uint64_t flags;
         // The health calls work on a channel that is not on the bus, but not on one that has been
         // closed.
         vornClose(f);
         return vornReadStatus(f, &flags);
     },
     -4},
    {"counters, bad handle",
     [](int, int) { return vornReadErrorCounters(never_opened, nullptr, nullptr, nullptr); }, -4},
    {"counters into null pointers: each skipped",
     [](int, int c) { return vornReadErrorCounters(c, nullptr, nullptr, nullptr); }, 0},
    // Bit-rate translation.
    {"translate 500000", [](int, int) { return translate(500000); }, -9},
    {"translate -10", [](int, int) { return translate(-10); }, -9},
    {"translate into null freq",
     [](int, int) {
         uint32_t a, b, c, d;
         return vornTranslateBaud(nullptr, &a, &b, &c, &d, nullptr);
     },
     -5},
    {"translate into null sjw",
     [](int, int) {
         // A valid preset, so the null sjw is the only fault. The last argument may be null, as
         // the good translations in these tests show.
         int64_t freq = -2;
         uint32_t a, b, d;
         return vornTranslateBaud(&freq, &a, &b, nullptr, &d, nullptr);
     },
     -5},
};

TEST_F(Validation, EachBadCallGetsItsStatus) {
    for (const call_case &c : call_cases) {
        // Rows close handles, reopen channels or go on the bus, and without a fresh start the next
        // row would inherit that. The framework has already run SetUp once before the test, so the
        // first row gets it twice.
        SetUp(); // every case starts from the same two open channels
        EXPECT_EQ(c.call(fd, classic), c.expected) << c.what;
    }
}

// After a failed vornInitializeLibrary every call but vornGetErrorText is refused.
TEST(NotInitialized, EveryCallIsRefused) {
    // The rule has no call number, so it holds however many initializations this process has
    // already made.
    ASSERT_EQ(init_with("fail vornInitializeLibrary -77\n"), -77);
    // Here 5, and -2 for freq below, are markers that the refused calls must leave unchanged.
    int32_t count = 5;
    uint8_t buffer[256];
    int64_t id, freq = -2;
    uint32_t a, b, c, d, scale = 1000;
    uint64_t time;
    // The arguments are valid ones, so that the missing initialization is the reason for the
    // refusal and not a bad value.
    const vornBusParamsTq p = good_arbitration;
    // The calls run in the order written while the array is filled, and all of them are made
    // before the first status is checked. The handle 0 used here was never opened, yet the
    // expected status is the one for a missing initialization and not -4.
    const int statuses[] = {
        vornGetNumberOfChannels(&count),
        vornGetChannelData(0, 1, buffer, 4),
        vornOpenChannel(0, 0x220),
        vornSetBusParams(0, -2, 0, 0, 0, 0, 0),
        vornSetBusParamsFd(0, -1005, 0, 0, 0),
        vornSetBusParamsFdTq(0, p, p),
        vornFlushReceiveQueue(0),
        vornFlushTransmitQueue(0),
        vornSetBusOutputControl(0, 1),
        vornIoCtl(0, 6, &scale, 4),
        vornBusOn(0),
        vornReadWait(0, &id, buffer, &a, &b, &time, 0),
        vornTranslateBaud(&freq, &a, &b, &c, &d, nullptr),
        vornClose(0),
        vornRequestChipStatus(0),
        vornReadStatus(0, &time),
        vornReadErrorCounters(0, &a, &b, &c),
    };
    for (int status : statuses)
        EXPECT_EQ(status, vornsimERR_NOT_INITIALIZED);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(freq, -2);
    // The failure does not last: initializing again in the same process, without the rule, is
    // enough to recover.
    ASSERT_EQ(init_with(""), 0);
    EXPECT_EQ(vornOpenChannel(0, 0x220), 0) << "a good vornInitializeLibrary makes it usable";
}

} // namespace
