// An in-memory file for the fuzz targets, written to as a FIFO is and read back whole.
//
// Blocks are written to it through stdio or straight to its descriptor, with no file on disk.
#ifndef ORVANE_FUZZ_MEMORY_FILE_H
#define ORVANE_FUZZ_MEMORY_FILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A new, empty in-memory file open for reading and writing; aborts when there is none.
inline FILE *open_memory_file(const char *name) {
    int fd = memfd_create(name, 0);
    FILE *file = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (file == nullptr)
        abort();
    return file;
}

// Everything written to the file so far.
inline std::string memory_file_bytes(FILE *file) {
    fflush(file);
    int fd = fileno(file);
    off_t size = lseek(fd, 0, SEEK_END);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (pread(fd, bytes.data(), bytes.size(), 0) != size)
        abort();
    return bytes;
}

// Empties the file for the next input.
inline void empty_memory_file(FILE *file) {
    fflush(file);
    if (ftruncate(fileno(file), 0) != 0 || fseek(file, 0, SEEK_SET) != 0)
        abort();
}

#endif
