// The capture's end: what the closing statistics block says, byte for byte, and the stop
// signals caught and then ending the process as if they had never been caught.
#include "capture_end.h"

#include "support/host_bytes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

capture_counters counters_of(uint64_t received, uint64_t accepted, uint64_t dropped,
                             uint64_t drop_runs, uint64_t library_losses) {
    capture_counters c;
    start_capture_counters(&c, 1000);
    c.received = received;
    c.accepted = accepted;
    c.dropped = dropped;
    c.drop_runs = drop_runs;
    c.library_losses = library_losses;
    return c;
}

TEST(CaptureEnd, TheCommentSaysHowOftenFramesWereLost) {
    const struct {
        capture_counters counters;
        const char *comment;
    } cases[] = {
        {counters_of(10, 10, 0, 0, 0), "Frames were lost 0 times."},
        {counters_of(10, 9, 512, 1, 0),
         "Frames were lost 1 time: 1 time by this program while Wireshark did not read (512 "
         "frames)."},
        {counters_of(10, 9, 0, 0, 2),
         "Frames were lost 2 times: 2 times in the adapter or its library (how many frames is "
         "not known)."},
        {counters_of(10, 9, 30, 2, 1),
         "Frames were lost 3 times: 1 time in the adapter or its library (how many frames is "
         "not known), 2 times by this program while Wireshark did not read (30 frames)."},
    };
    for (const auto &c : cases) {
        char text[LOSSES_TEXT_SIZE];
        describe_losses(&c.counters, text);
        EXPECT_STREQ(text, c.comment);
        EXPECT_EQ(times_frames_were_lost(&c.counters),
                  c.counters.drop_runs + c.counters.library_losses);
    }
}

// isb_ifdrop is 0 while no frame was lost, and left out once the library lost frames it
// could not count or the program dropped some (the window shows isb_ifdrop alone, so a 0
// would hide them); isb_osdrop always says the program's own drops.
TEST(CaptureEnd, TheClosingBlockCarriesTheCounts) {
    const struct {
        capture_counters counters;
        bool ifdrop_left_out; // the program's drops or the library's losses
    } cases[] = {
        {counters_of(7, 5, 0, 0, 0), false},
        {counters_of(900000, 900000, 345678, 1, 0), true},
        {counters_of(12, 12, 0, 0, 3), true},
    };
    for (const auto &c : cases) {
        char comment[LOSSES_TEXT_SIZE];
        describe_losses(&c.counters, comment);
        closing_counts expected;
        expected.start = 1000;
        expected.end = 0x0000000100000002ull;
        expected.received = c.counters.received;
        expected.accepted = c.counters.accepted;
        expected.dropped = c.counters.dropped;
        expected.ifdrop_left_out = c.ifdrop_left_out;
        expected.comment = comment;
        uint8_t block[CLOSING_BLOCK_SIZE];
        const uint32_t size = lay_out_closing_statistics(&c.counters, expected.end, block);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(block), size)),
                  hex(closing_statistics_block(expected)));
    }
}

// A child process takes each step, so that the test's own signal handling stays as it was.
int status_of_child(void (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CaptureEnd, AStopSignalIsNotedAndThenEndsTheProcessByItself) {
    for (int sig : {SIGTERM, SIGINT}) {
        static int stop;
        stop = sig;
        SCOPED_TRACE(strsignal(sig));
        // Caught: the process goes on, and knows which signal came.
        int status = status_of_child([] {
            catch_stop_signals();
            if (stop_signal_caught() != 0)
                _exit(2);
            raise(stop);
            _exit(stop_signal_caught() == stop ? 3 : 4);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        // Ended by it: killed by the signal, as without the handler.
        status = status_of_child([] {
            catch_stop_signals();
            raise(stop);
            end_by_stop_signal(stop_signal_caught());
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
}

} // namespace
