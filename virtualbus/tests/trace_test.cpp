// The call trace: one line per call, exactly as README.md gives them.
#include "vornsim_test_support.h"

namespace {

// Initializes with a trace into a fresh file (the first line is the initialization's own).
std::string init_traced(const std::string &config) {
    const std::string trace = test_path("trace.txt");
    // The library appends to its trace, so lines left by an earlier run have to be cleared first.
    write_file(trace, "");
    init_with(config); // makes the scenario file; untraced
    // Set only after init_with, so that its initialization leaves no line. The next call then
    // starts the trace, and its status is checked through the first line of the expected text.
    setenv("VORNSIM_TRACE", trace.c_str(), 1);
    vornInitializeLibrary();
    return trace;
}

TEST(Trace, TheCallsOfACaptureAsLines) {
    // The scripted timeout makes the read below return -2 at once, which keeps its trace line the
    // same on every run.
    const std::string trace = init_traced("channel 0 traffic script\nchannel 0 timeout\n");
    int32_t count;
    char text[256];
    vornGetNumberOfChannels(&count);
    // The trace gives the inputs only: the item and the buffer's size appear, the buffer itself
    // does not.
    vornGetChannelData(0, 26, text, 256);
    vornGetErrorText(-3, text, 256);
    const vornHandle h = vornOpenChannel(0, 0x620);
    vornSetBusParams(h, -2, 0, 0, 0, 0, 0);
    vornSetBusParamsFd(h, -1005, 0, 0, 0);
    // The members are tq, phase1, phase2, sjw, prop and prescaler, in the order the trace names
    // them.
    vornSetBusParamsFdTq(h, {16, 5, 4, 2, 6, 2}, {8, 4, 3, 1, 0, 2});
    vornFlushReceiveQueue(h);
    vornFlushTransmitQueue(h);
    vornSetBusOutputControl(h, 1);
    // For vornIoCtl the trace shows the value behind the pointer, here 1000.
    uint32_t scale = 1000;
    vornIoCtl(h, 6, &scale, 4);
    vornBusOn(h);
    read_frame(h, 1000);
    int64_t freq = -2;
    uint32_t a, b, c, d;
    // The call replaces freq with a bit rate, yet the line must read -2, the value passed in.
    vornTranslateBaud(&freq, &a, &b, &c, &d, nullptr);
    uint64_t status;
    vornRequestChipStatus(h);
    vornReadStatus(h, &status);
    vornReadErrorCounters(h, &a, nullptr, &b);
    vornClose(h);
    // Read while the channel is closed but the library is still initialized, so each line has to
    // be in the file by the time its call returns.
    EXPECT_EQ(read_file(trace),
              "vornInitializeLibrary() = 0\n"
              "vornGetNumberOfChannels() = 0\n"
              "vornGetChannelData(0, 26, 256) = 0\n"
              "vornGetErrorText(-3, 256) = 0\n"
              "vornOpenChannel(0, 0x620) = 0\n"
              "vornSetBusParams(0, -2, 0, 0, 0, 0, 0) = 0\n"
              "vornSetBusParamsFd(0, -1005, 0, 0, 0) = 0\n"
              "vornSetBusParamsFdTq(0, {tq=16, phase1=5, phase2=4, sjw=2, prop=6, prescaler=2}, "
              "{tq=8, phase1=4, phase2=3, sjw=1, prop=0, prescaler=2}) = 0\n"
              "vornFlushReceiveQueue(0) = 0\n"
              "vornFlushTransmitQueue(0) = 0\n"
              "vornSetBusOutputControl(0, 1) = 0\n"
              "vornIoCtl(0, 6, 1000, 4) = 0\n"
              "vornBusOn(0) = 0\n"
              "vornReadWait(0, 1000) = -2\n"
              "vornTranslateBaud(-2) = 0\n"
              "vornRequestChipStatus(0) = 0\n"
              "vornReadStatus(0) = 0\n"
              "vornReadErrorCounters(0) = 0\n"
              "vornClose(0) = 0\n");
}

TEST(Trace, FailedCallsAndMissingValues) {
    const std::string trace = init_traced("fail vornBusOn -77\n");
    uint32_t scale = 1000, a, b, c, d;
    // A "-" stands for a value that cannot be read: here the pointer is null, and in the next call
    // 2 bytes are too few for a 32-bit value. With size 8 the value 1000 is shown. All three give
    // -4, since the unopened handle 9 is noticed before the pointer or the size.
    vornIoCtl(9, 6, nullptr, 4);
    vornIoCtl(9, 6, &scale, 2);
    vornIoCtl(9, 0xffffffff, &scale, 8);
    vornTranslateBaud(nullptr, &a, &b, &c, &d, nullptr);
    // The flags are traced as unsigned hex, so -1 becomes 0xffffffff. The channel is checked
    // before the flags, hence -3 and not -24.
    vornOpenChannel(-5, -1);
    // Handle 3 is not open, but the rule's -77 comes before the handle check's -4.
    vornBusOn(3);
    vornSetBusParams(-1, 1000000, 4294967295u, 1, 1, 3, 7);
    // The inner call finishes first and so gets the earlier line. It returns handle 0 for channel
    // 1, because handles follow the order of opening and not the channel number.
    vornReadStatus(vornOpenChannel(1, 0x220), nullptr);
    vornReadErrorCounters(-7, nullptr, nullptr, nullptr);
    EXPECT_EQ(read_file(trace), "vornInitializeLibrary() = 0\n"
                                "vornIoCtl(9, 6, -, 4) = -4\n"
                                "vornIoCtl(9, 6, -, 2) = -4\n"
                                "vornIoCtl(9, 4294967295, 1000, 8) = -4\n"
                                "vornTranslateBaud(-) = -5\n"
                                "vornOpenChannel(-5, 0xffffffff) = -3\n"
                                "vornBusOn(3) = -77\n"
                                "vornSetBusParams(-1, 1000000, 4294967295, 1, 1, 3, 7) = -4\n"
                                "vornOpenChannel(1, 0x220) = 0\n"
                                "vornReadStatus(0) = -5\n"
                                "vornReadErrorCounters(-7) = -4\n");
}

TEST(Trace, AppendsToWhatTheFileHeld) {
    const std::string trace = test_path("trace.txt");
    write_file(trace, "earlier line\n");
    unsetenv("VORNSIM_CONFIG");
    setenv("VORNSIM_TRACE", trace.c_str(), 1);
    vornInitializeLibrary();
    vornInitializeLibrary();
    EXPECT_EQ(read_file(trace), "earlier line\nvornInitializeLibrary() = 0\n"
                                "vornInitializeLibrary() = 0\n");
}

TEST(Trace, NothingWithoutTheVariable) {
    const std::string trace = init_traced("");
    unsetenv("VORNSIM_TRACE");
    // The variable is already gone when this initialization runs, so neither it nor the call after
    // it adds a line. The one line expected below comes from init_traced.
    vornInitializeLibrary();
    int32_t count;
    vornGetNumberOfChannels(&count);
    EXPECT_EQ(read_file(trace), "vornInitializeLibrary() = 0\n");
}

} // namespace
