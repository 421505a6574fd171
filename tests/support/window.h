// Wireshark's window as the peer of a capture started from it, played by a thread.
//
// The program runs with the data FIFO and the two control FIFOs, and a thread plays the window's
// side of them in the window's order: it opens the data FIFO (blocking, as dumpcap does), then its
// end of control-out (without waiting, as the toolbar's reader does), then control-in (blocking),
// writes the Initialized message as the window does, and reads both pipes while the program runs.
#ifndef ORVANE_TESTS_WINDOW_H
#define ORVANE_TESTS_WINDOW_H

#include "scenario.h"

#include <cstdint>
#include <string>
#include <vector>

// One message of the control pipes.
struct window_message {
    uint8_t control = 0;
    uint8_t command = 0;
    std::string payload;
    uint64_t at_ms = 0;       // when the window read it, from the program's start
    size_t stream_before = 0; // bytes of the data stream read in the window's rounds before
                              // the one that read it: the program wrote them all earlier
};

// What the window does besides reading.
struct window_plan {
    int press_reset_after_figures = -1; // >= 0: Reset (control 1) is pressed once so many
                                        // bus figures have come
    std::string before_reset;           // bytes the window writes just before that press
    int stop_after_figures = -1;        // >= 0: the window closes its end of the data FIFO, as a
                                        // capture stopped in Wireshark, once so many have come
    size_t stop_after_bytes_since_close = 0;  // > 0: ... or once the stream holds so many
                                              // bytes more than when control-out was closed
    int close_control_out_after_figures = -1; // >= 0: the window closes its end of control-out
                                              // once so many bus figures have come
    bool read_control_out = true;             // false: a window that opens control-out, never reads
    bool opens_data = true;    // false: the data goes elsewhere (--fifo given again, naming a
                               // plain file); only the control pipes play
    int stall_data_at_ms = -1; // >= 0: the window reads no data from then on...
    int stall_data_ms = 0;     // ... for so long (busy with a heavy filter, say)
    int stop_signal = 0;       // not 0: sent to the program stop_at_ms after its start
    int stop_at_ms = 0;
};

struct window_result {
    program_result run;                   // standard output without the log notices
    std::vector<window_message> messages; // from control-out, in order
    int figures_before_reset = -1;        // the bus figures read when Reset was pressed
    size_t messages_when_stopped = 0;     // the messages read when the window stopped
    size_t stream_when_closed = 0;        // the stream's bytes read when control-out was closed
    std::string stream;                   // what came through the data FIFO
    std::string log;                      // the log file after its first lines, or ""
    std::string trace;
};

class WindowTest : public ScenarioTest {
  protected:
    // Runs a capture on channel 0 with `arguments` added, as the window starts it, for at
    // most `timeout_ms` (a capture that does not end is then killed: a bound for a capture
    // that fails to end, as the plan's stops are the way for one that runs without end). With
    // `log_level` >= 0 a log file is asked for, as in ScenarioTest::run.
    window_result capture(const std::string &config, const std::vector<std::string> &arguments,
                          const window_plan &plan = {}, int timeout_ms = 10000, int log_level = -1);

    // The payloads of the messages with `command` (and `control`, when >= 0).
    static std::vector<std::string> payloads(const window_result &result, uint8_t command,
                                             int control = -1);
};

#endif
