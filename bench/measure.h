// Measuring commands for the benchmarks: each run's wall time, CPU time and peak memory.
//
// Each run goes through bench_spawn, which reports its wall time, CPU time and peak resident
// memory; a capture's FIFO is drained by bench_fifo_drain, standing in for Wireshark. Figures are
// only ever compared side by side within one run of the benchmarks.
#ifndef ORVANE_BENCH_MEASURE_H
#define ORVANE_BENCH_MEASURE_H

#include <string>
#include <vector>

// Paths of the helper programs, all built next to the runner.
struct bench_tools {
    std::string spawn;        // bench_spawn
    std::string drain;        // bench_fifo_drain
    std::string floor_writer; // bench_floor_writer
    std::string bus_reader;   // bench_bus_reader
};

// What one command cost, as bench_spawn saw it.
struct cost {
    double wall_s = 0;  // from fork to the end of the wait
    double cpu_s = 0;   // user + system CPU time of the command
    long peak_kib = 0;  // peak resident set size
    int status = -1000; // exit status, or minus the signal that ended it
};

// A run whose output went through a FIFO to the drain.
struct fifo_run {
    cost writer;
    unsigned long long bytes = 0; // what the drain read
};

// Runs `argv` (argv[0] a path) with `env` (NAME=VALUE) added to the environment, which
// never carries VORNSIM_CONFIG or VORNSIM_TRACE otherwise. Exits the runner when the
// command could not be measured at all.
cost measure(const bench_tools &tools, const std::vector<std::string> &argv,
             const std::vector<std::string> &env = {});

// As measure, while bench_fifo_drain reads the FIFO at `fifo` (which must exist) until the
// command closes it.
fifo_run measure_through_fifo(const bench_tools &tools, const std::string &fifo,
                              const std::vector<std::string> &argv,
                              const std::vector<std::string> &env = {});

double median(std::vector<double> values);

#endif
