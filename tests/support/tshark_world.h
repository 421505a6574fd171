// tshark driving the program as Wireshark users run it, from a private extcap folder.
//
// The program and the virtual bus are copied into a private extcap folder, with a scenario and a
// call trace beside them. tshark ignores a private extcap folder when run as root, so as root it
// runs as the user nobody, and everything it touches lives in a world-readable folder under /tmp.
#ifndef ORVANE_TESTS_TSHARK_WORLD_H
#define ORVANE_TESTS_TSHARK_WORLD_H

#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// tshark's -e arguments for the row of one CAN frame: frame length, id, length, extended,
// remote, error, bit-rate switch, data.
const std::vector<std::string> &can_row_fields();

class TsharkTest : public ::testing::Test {
  protected:
    std::string dir;          // the folder of this test's world
    bool trace_calls = true;  // the virtual bus traces its calls into trace.txt
    void SetUp() override;    // the folder, the program, the bus and an empty trace
    void TearDown() override; // fails on sanitizer reports; keeps the folder of a failure

    // The scenario of the virtual bus for the next tshark runs.
    void write_scenario(const std::string &config);
    // tshark with `arguments`, as nobody when the tests run as root.
    program_result tshark(const std::vector<std::string> &arguments, int timeout_ms = 30000);
    // The virtual bus's call trace so far.
    std::string trace();

  private:
    void expect_no_sanitizer_reports();
};

#endif
