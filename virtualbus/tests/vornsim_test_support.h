// Helpers shared by the virtual bus's tests: scenario files, full reads, a channel opened.
//
// Scenario files go in a folder of the running test, reads have every output filled, and a channel
// is opened the way the capture program opens one.
#ifndef VORNSIM_TEST_SUPPORT_H
#define VORNSIM_TEST_SUPPORT_H

#include "vorn.h"
#include "vornsim_status.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The folder of this test process's files, removed when the process ends.
inline std::filesystem::path process_folder() {
    static const bool removed_at_exit = std::atexit([] {
                                            std::error_code ignored;
                                            std::filesystem::remove_all(process_folder(), ignored);
                                        }) == 0;
    (void)removed_at_exit;
    return std::filesystem::path(testing::TempDir()) / ("vornsim-" + std::to_string(getpid()));
}

// A path in a folder of the running test's own, so that tests may run side by side: also
// the same test of another build, or of another run of the suite at the same moment, which
// a folder named after the test alone would share (a scenario written there by one would
// be read by the other). The process's id tells them apart.
inline std::string test_path(const std::string &name) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : folder)
        if (c == '/')
            c = '_';
    const std::filesystem::path dir = process_folder() / folder;
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Initializes the library with this scenario file text (no VORNSIM_CONFIG when empty) and
// without a trace. Returns what vornInitializeLibrary returned.
inline int init_with(const std::string &config) {
    unsetenv("VORNSIM_TRACE");
    if (config.empty()) {
        unsetenv("VORNSIM_CONFIG");
    } else {
        const std::string path = test_path("scenario.cfg");
        write_file(path, config);
        setenv("VORNSIM_CONFIG", path.c_str(), 1);
    }
    return vornInitializeLibrary();
}

// As init_with, returning what the library wrote to standard error meanwhile.
inline std::string init_with_stderr(const std::string &config, int *status = nullptr) {
    testing::internal::CaptureStderr();
    const int result = init_with(config);
    if (status)
        *status = result;
    return testing::internal::GetCapturedStderr();
}

struct read_result {
    int status;
    int64_t id;
    uint32_t dlc;
    uint32_t flags;
    uint64_t time;
    std::array<uint8_t, 64> data;

    std::vector<uint8_t> bytes() const { // the frame's data bytes (at most 64)
        return {data.begin(), data.begin() + (dlc < 64 ? dlc : 64)};
    }
};

// One vornReadWait; outputs that a failed read leaves alone keep the marks 0x5a.
inline read_result read_frame(vornHandle h, uint32_t wait_ms = 0) {
    read_result r;
    r.id = 0x5a5a5a5a;
    r.dlc = r.flags = 0x5a5a5a5a;
    r.time = 0x5a5a5a5a;
    r.data.fill(0x5a);
    r.status = vornReadWait(h, &r.id, r.data.data(), &r.dlc, &r.flags, &r.time, wait_ms);
    return r;
}

// Opens a channel as the capture program does (flags 0x220, or 0x620 for CAN FD), sets the
// bit rates, the timer scale and goes on the bus. Fails the test on any error.
inline vornHandle open_on_bus(int channel, bool canfd, int64_t freq = vornBITRATE_500K,
                              int64_t data_freq = vornFD_BITRATE_2M_80P,
                              uint32_t timer_scale_us = 1000) {
    const vornHandle h = vornOpenChannel(channel, canfd ? 0x620 : 0x220);
    EXPECT_GE(h, 0);
    EXPECT_EQ(vornSetBusParams(h, freq, 0, 0, 0, 0, 0), 0);
    if (canfd) {
        EXPECT_EQ(vornSetBusParamsFd(h, data_freq, 0, 0, 0), 0);
    }
    EXPECT_EQ(vornIoCtl(h, vornIOCTL_SET_TIMER_SCALE, &timer_scale_us, 4), 0);
    EXPECT_EQ(vornBusOn(h), 0);
    return h;
}

inline std::string error_text(int status) {
    char text[256] = "";
    vornGetErrorText(status, text, sizeof text);
    return text;
}

#endif
