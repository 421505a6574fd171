// In-process capture of what a function writes to standard output or standard error.
#ifndef ORVANE_TESTS_CAPTURE_OUTPUT_H
#define ORVANE_TESTS_CAPTURE_OUTPUT_H

#include <functional>
#include <string>

// Runs `body` with file descriptor `fd` (1 or 2) sent to a temporary file and returns
// everything written to it, stdio buffers included.
std::string capture_fd_output(int fd, const std::function<void()> &body);

// The contents of a stdio stream opened by tmpfile(), from its start.
std::string stream_contents(FILE *stream);

#endif
