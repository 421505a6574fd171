// Black-box runs of the program against the virtual bus driven by a scenario file.
//
// The library's call trace, the log file and the capture stream are collected.
#ifndef ORVANE_TESTS_SCENARIO_H
#define ORVANE_TESTS_SCENARIO_H

#include "host_bytes.h"
#include "pcapng_reader.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct scenario_result {
    program_result run;      // standard output without the notices for the log options
    std::string log;         // the log file after its "Log started" line and the empty line
    std::string trace;       // the virtual bus's call trace
    std::string stream;      // what the program wrote to @FIFO (a plain file here)
    uint64_t started_ms = 0; // the wall clock (wall_clock_ms) just before the program started
    uint64_t ended_ms = 0;   // ... and just after it ended
};

// How the reader of a capture through a real FIFO behaves (ScenarioTest::run_through_fifo).
struct fifo_reader {
    bool opens = true;    // false: nobody ever opens the FIFO
    int stall_at_ms = -1; // >= 0: this long after its open the reader stops reading...
    int stall_ms = 0;     // ... for so long, then reads on to the end
    std::function<void(bool ended)> during_stall; // called a fifth into the stall and a fifth
                                                  // before its end
    int stop_signal = 0; // not 0: sent to the program stop_at_ms after its start
    int stop_at_ms = 0;
    int timeout_ms = 20000;
    bool trace = true; // false: no call trace (millions of reads)
};

// Each test gets a folder of its own. In the arguments, @FIFO and @LOG stand for a file in
// it; with `log_level` >= 0, --log --log_level N --logfile @LOG are added in front.
class ScenarioTest : public ::testing::Test {
  protected:
    std::string dir;
    // The folder of the libvorn.so.1 the program loads: the virtual bus, or the test double
    // without the bus-health calls (WITHOUT_HEALTH_LIBRARY_DIR).
    std::string library_dir = VORNSIM_LIBRARY_DIR;
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string &name) const {
        return dir + "/" + name;
    }
    scenario_result run(const std::string &config, const std::vector<std::string> &arguments,
                        int log_level = 4, long file_size_limit = -1, int timeout_ms = 20000);
    // The same with @FIFO a FIFO, read as `reader` says; `stream` holds what it read.
    scenario_result run_through_fifo(const std::string &config,
                                     const std::vector<std::string> &arguments,
                                     const fifo_reader &reader, int log_level = 3);

  private:
    program_run prepare(const std::string &config, std::vector<std::string> *args, int log_level);
    void collect(const std::vector<std::string> &args, int log_level, scenario_result *result);
};

// Checks that the last block of the run's stream is the Interface Statistics Block that
// closes a capture which counted `counts`, byte for byte, with its start and end times
// (`ticks_per_ms` ticks a millisecond) within the run's.
void expect_closing_statistics(const scenario_result &r, closing_counts counts,
                               uint64_t ticks_per_ms = 1);

// The virtual bus's own text for a status, as the program logs it.
std::string library_text(int status);

// The library's call trace without the lines of `vornGetErrorText`, which only serve
// the log.
std::string trace_without_error_texts(const std::string &trace);

// `args` followed by `more`.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more);

// A CAN FD set-up in time quanta that channel 0 of the default world accepts as it is. A
// function, so that tables of cases built at start-up in other files can use it.
const std::vector<std::string> &time_quanta_arguments();

// What the program prints for each argument it does not know.
std::string notice(const std::string &argument);

#endif
