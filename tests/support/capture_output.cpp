// In-process capture of what a function writes to a descriptor, through a temporary file.
#include "capture_output.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// Redirects a descriptor to a temporary file and reads the file back. pread takes the bytes from
// offset 0 without moving the position, so a stream still being written can be read repeatedly.
std::string stream_contents(FILE *stream) {
    fflush(stream);
    struct stat info {};
    fstat(fileno(stream), &info);
    std::string text(static_cast<size_t>(info.st_size), '\0');
    ssize_t n = pread(fileno(stream), text.data(), text.size(), 0);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

std::string capture_fd_output(int fd, const std::function<void()> &body) {
    // Text buffered earlier must leave before the descriptor is switched, or it would be captured
    // too.
    fflush(stdout);
    fflush(stderr);
    FILE *sink = tmpfile();
    int saved = dup(fd);
    dup2(fileno(sink), fd);
    body();
    // Flushed while `fd` still points at the file.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    std::string text = stream_contents(sink);
    fclose(sink);
    return text;
}
