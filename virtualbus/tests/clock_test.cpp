// Clock traffic: one frame at every whole multiple of the period on the real-time clock.
//
// Each carries that moment, with the channel's tick count at that moment as its receive time.
// Captures made at once by separate processes are paired on these frames, so every check here is
// against the real-time clock itself.
#include "vornsim_test_support.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace {

constexpr uint64_t ns_per_us = 1000;
constexpr uint64_t ns_per_ms = 1000000;
constexpr uint64_t late_ms = 50; // a loaded machine may wake the reader this late

uint64_t real_now_ns() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The moment a clock frame carries: milliseconds since the Unix epoch in bytes 0-7,
// little-endian.
uint64_t moment_ms(const read_result &r) {
    uint64_t ms = 0;
    for (int i = 7; i >= 0; i--)
        ms = ms << 8 | r.data[i];
    return ms;
}

// Sleeps until 5 ms past the next whole multiple of period_ms of real time, so that what
// the test does in the next few tens of milliseconds falls within one period.
void sleep_past_a_moment(uint64_t period_ms) {
    const uint64_t now = real_now_ns();
    const uint64_t next = (now / (period_ms * ns_per_ms) + 1) * period_ms * ns_per_ms;
    std::this_thread::sleep_for(std::chrono::nanoseconds(next - now + 5 * ns_per_ms));
}

// A channel put on the bus with this timer scale, and the real time around its bus on.
struct clock_channel {
    uint32_t timer_scale_us;
    vornHandle handle;
    uint64_t before_bus_on_ns;
    uint64_t after_bus_on_ns;
};

void go_on_bus(int channel, clock_channel *c) {
    c->handle = vornOpenChannel(channel, 0x220);
    ASSERT_GE(c->handle, 0);
    ASSERT_EQ(vornIoCtl(c->handle, vornIOCTL_SET_TIMER_SCALE, &c->timer_scale_us, 4), 0);
    c->before_bus_on_ns = real_now_ns();
    ASSERT_EQ(vornBusOn(c->handle), 0);
    c->after_bus_on_ns = real_now_ns();
}

// The receive time of the moment on channel c lies between the tick counts at that moment
// counted from the latest and from the earliest instant that bus on can have been.
void expect_ticks_at_moment(const clock_channel &c, uint64_t moment, uint64_t time) {
    const uint64_t moment_ns = moment * ns_per_ms;
    ASSERT_GE(moment_ns, c.before_bus_on_ns) << "no moment before bus on";
    const uint64_t tick_ns = c.timer_scale_us * ns_per_us;
    const uint64_t latest = (moment_ns - c.before_bus_on_ns) / tick_ns;
    const uint64_t earliest =
        moment_ns > c.after_bus_on_ns ? (moment_ns - c.after_bus_on_ns) / tick_ns : 0;
    EXPECT_GE(time, earliest) << "timer scale " << c.timer_scale_us;
    EXPECT_LE(time, latest) << "timer scale " << c.timer_scale_us;
}

TEST(ClockTraffic, EachFrameCarriesItsMomentAndTheTickCountAtIt) {
    constexpr uint64_t period = 100;
    ASSERT_EQ(init_with("channels 4\n"
                        "channel 0 traffic clock 100\n"
                        "channel 1 traffic clock 100\n"
                        "channel 2 traffic clock 100\n"
                        "channel 3 traffic clock 100\n"),
              0);
    // Four scales, among them one that does not divide the period, on channels that go on
    // the bus 10 ms apart.
    clock_channel channels[] = {{1, -1, 0, 0}, {3, -1, 0, 0}, {1000, -1, 0, 0}, {10000, -1, 0, 0}};
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        go_on_bus(i, &channels[i]);
    }
    uint64_t previous[4] = {};
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 4; i++) {
            const clock_channel &c = channels[i];
            SCOPED_TRACE("frame " + std::to_string(k) + ", timer scale " +
                         std::to_string(c.timer_scale_us));
            const read_result r = read_frame(c.handle, 1000);
            const uint64_t returned_ns = real_now_ns();
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.id, 0x7c0);
            EXPECT_EQ(r.flags, 0u);
            EXPECT_EQ(r.dlc, 8u);
            const uint64_t moment = moment_ms(r);
            EXPECT_EQ(moment % period, 0u) << "a whole multiple of the period";
            if (k == 0)
                EXPECT_LT((moment - period) * ns_per_ms, c.after_bus_on_ns)
                    << "the first moment after bus on";
            else
                EXPECT_EQ(moment, previous[i] + period) << "none skipped";
            previous[i] = moment;
            EXPECT_GE(returned_ns, moment * ns_per_ms) << "released when the moment comes";
            EXPECT_LT(returned_ns, (moment + late_ms) * ns_per_ms);
            expect_ticks_at_moment(c, moment, r.time);
        }
    }
}

TEST(ClockTraffic, AReadBeforeTheMomentWaitsForIt) {
    ASSERT_EQ(init_with("channel 1 traffic clock 200\n"), 0);
    sleep_past_a_moment(200);
    const vornHandle h = open_on_bus(1, false);
    EXPECT_EQ(read_frame(h, 0).status, vornERR_NOMSG);
    const uint64_t before_wait = real_now_ns();
    EXPECT_EQ(read_frame(h, 50).status, vornERR_NOMSG);
    EXPECT_GE(real_now_ns() - before_wait, 49 * ns_per_ms) << "the wait is spent";
    const read_result r = read_frame(h, 1000);
    ASSERT_EQ(r.status, 0);
    EXPECT_GE(real_now_ns(), moment_ms(r) * ns_per_ms);
    EXPECT_EQ(moment_ms(r) % 200, 0u);
    EXPECT_EQ(read_frame(h, 0).status, vornERR_NOMSG) << "the next one is 200 ms away";
}

TEST(ClockTraffic, AReaderThatFellBehindGetsEveryMomentAtOnce) {
    ASSERT_EQ(init_with("channel 0 traffic clock 10\n"), 0);
    const vornHandle h = open_on_bus(0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<read_result> frames;
    for (read_result r = read_frame(h, 0); r.status == 0; r = read_frame(h, 0))
        frames.push_back(r);
    ASSERT_GE(frames.size(), 9u);
    for (size_t i = 1; i < frames.size(); i++) {
        EXPECT_EQ(moment_ms(frames[i]), moment_ms(frames[i - 1]) + 10) << "frame " << i;
        EXPECT_EQ(frames[i].time, frames[i - 1].time + 10) << "frame " << i;
    }
    EXPECT_EQ(frames[0].flags, 0u) << "a classic frame, also on a channel opened for CAN FD";
}

} // namespace
