// bench_fifo_drain: the reader at the other end of a capture FIFO, standing in for Wireshark.
//
// It reads the FIFO in 64 KiB reads until the writer closes it, keeps nothing, and prints the
// number of bytes read.
//
//   bench_fifo_drain FIFO
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: bench_fifo_drain FIFO\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static char buffer[65536];
    unsigned long long total = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        total += (unsigned long long)got;
    }
    printf("%llu\n", total);
    return 0;
}
