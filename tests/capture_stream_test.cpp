// The capture's stream in-process, on a pipe whose reader stops reading: how a capture that
// ends while frames are dropped or held back tells of them.
#include "bus/vorn.h"
#include "capture_end.h"
#include "capture_filter.h"
#include "capture_stream.h"
#include "socketcan_payload.h"
#include "support/can_frames.h"
#include "support/log_to_memory.h"
#include "support/pcapng_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const uint32_t FD_BLOCK_SIZE = 104; // the packet block of a CAN FD frame

class StreamOnAPipe : public LogToMemory {
  protected:
    int pipe_ends[2] = {-1, -1};
    FILE *stream = nullptr;
    capture_counters counters{};
    capture_filter filter{};
    void (*sigpipe_before)(int) = SIG_DFL;

    void SetUp() override {
        LogToMemory::SetUp();
        logging_level = LOG_LEVEL_WARNING;         // not a line per frame
        sigpipe_before = signal(SIGPIPE, SIG_IGN); // the stream's end ignores it for good
        ASSERT_EQ(pipe(pipe_ends), 0);
        stream = fdopen(pipe_ends[1], "wb");
        ASSERT_NE(stream, nullptr);
        char reason[CAPTURE_FILTER_REASON_SIZE];
        ASSERT_EQ(compile_capture_filter("", &filter, reason), 0) << reason;
        start_capture_counters(&counters, 1);
        start_capture_stream(stream, &counters, &filter);
    }
    void TearDown() override {
        if (stream != nullptr)
            fclose(stream);
        close(pipe_ends[0]);
        signal(SIGPIPE, sigpipe_before);
        LogToMemory::TearDown();
    }

    // CAN FD frames until the pipe and the pending blocks are full and `drops` frames more
    // were dropped. Returns how many were put.
    uint64_t put_until_dropped(uint64_t drops) {
        uint64_t put = 0;
        const std::string data(64, '\x5a');
        while (counters.dropped < drops) {
            can_message m = frame(static_cast<uint32_t>(put & 0x7ff), vornFDMSG_FDF, 64, data);
            m.time = 1000 + put;
            EXPECT_EQ(put_frame(&m), 0);
            put++;
        }
        return put;
    }

    // Everything in the pipe once the writer's end is closed.
    std::string read_to_the_end() {
        std::string bytes;
        char chunk[65536];
        for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, static_cast<size_t>(got));
        return bytes;
    }
};

// The reader takes the held blocks at the end: the frames dropped after the last one that
// went out have no frame to carry their count, so the log tells of them beside the closing
// statistics' isb_osdrop.
TEST_F(StreamOnAPipe, DropsAtTheEndAreLoggedWhenTheReaderTakesTheRest) {
    const uint64_t put = put_until_dropped(3);
    std::string bytes;
    std::thread reader([&] { bytes = read_to_the_end(); });
    EXPECT_EQ(close_stream_with_statistics(2000), 0);
    fclose(stream);
    stream = nullptr;
    reader.join();
    EXPECT_EQ(logged(), "[WARNING]: 3 frames dropped while Wireshark did not read.\n");
    std::string error;
    const auto blocks = read_pcapng_blocks(bytes, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), put - 3 + 1);
    EXPECT_EQ(blocks.back().type, PCAPNG_ISB);
    const auto osdrop = pcapng_option_values(blocks.back(), 7);
    ASSERT_EQ(osdrop.size(), 1u);
    uint64_t dropped = 0;
    memcpy(&dropped, osdrop[0].data(), sizeof dropped);
    EXPECT_EQ(dropped, 3u);
}

// A reader that never reads again leaves the held blocks unread and no room for the closing
// statistics: the log says how many frames the capture lost so, beside the drops.
TEST_F(StreamOnAPipe, HeldFramesNeverReadAreLogged) {
    const uint64_t put = put_until_dropped(2);
    EXPECT_EQ(close_stream_with_statistics(2000), 1); // after END_WAIT_MS
    fclose(stream);
    stream = nullptr;
    const std::string bytes = read_to_the_end();
    ASSERT_EQ(bytes.size() % FD_BLOCK_SIZE, 0u) << "whole blocks only";
    const uint64_t held = put - 2 - bytes.size() / FD_BLOCK_SIZE;
    EXPECT_GT(held, PENDING_BYTES / FD_BLOCK_SIZE - 1);
    EXPECT_EQ(logged(), "[WARNING]: 2 frames dropped while Wireshark did not read.\n"
                        "[WARNING]: " +
                            std::to_string(held) +
                            " frames held back were never read by Wireshark.\n");
}

// A pipe that Wireshark has filled to the brim when the capture stops, with nothing held
// back: the closing statistics wait for room as the held blocks do, instead of being
// given up at the first full write.
TEST_F(StreamOnAPipe, TheClosingStatisticsWaitForRoomInAFullPipe) {
    const std::string filler(4096, '\0'); // a pipe takes so much whole or not at all
    size_t filled = 0;
    while (write(pipe_ends[1], filler.data(), filler.size()) > 0)
        filled += filler.size();
    ASSERT_GT(filled, 0u);
    std::string bytes;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // Wireshark busy
        bytes = read_to_the_end();
    });
    EXPECT_EQ(close_stream_with_statistics(2000), 0);
    fclose(stream);
    stream = nullptr;
    reader.join();
    ASSERT_GT(bytes.size(), filled);
    std::string error;
    const auto blocks = read_pcapng_blocks(bytes.substr(filled), &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, PCAPNG_ISB);
    EXPECT_EQ(logged(), "");
}

} // namespace
