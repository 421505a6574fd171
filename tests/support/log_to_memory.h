// A fixture for unit tests of code that logs: every level goes into a temporary file.
#ifndef ORVANE_TESTS_LOG_TO_MEMORY_H
#define ORVANE_TESTS_LOG_TO_MEMORY_H

#include "capture_output.h"
#include "log.h"

#include <gtest/gtest.h>

#include <string>

class LogToMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        logging_file = tmpfile();
        logging_level = 5;
    }
    void TearDown() override {
        fclose(logging_file);
        logging_file = nullptr;
        logging_level = 0;
    }
    std::string logged() { // everything logged so far
        return stream_contents(logging_file);
    }
};

#endif
