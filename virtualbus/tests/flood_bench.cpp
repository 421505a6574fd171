// Frames per second that a flood delivers through vornReadWait, for each kind.
//
// A benchmark: it prints figures and checks nothing. Usage: vornsim_flood_bench [frames]
#include "vorn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Exits the whole program when the file cannot be opened, so no figure is printed for a flood that
// was never set up.
void write_config(const std::string &path, const char *kind, long long frames) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(file, "channel 0 traffic flood %lld %s\n", frames, kind);
    std::fclose(file);
}

// The file and the environment must be ready before the library is initialized, which happens anew
// for each kind.
double frames_per_second(const char *kind, long long frames) {
    const std::string path = "/tmp/vornsim_flood_bench.cfg";
    write_config(path, kind, frames);
    setenv("VORNSIM_CONFIG", path.c_str(), 1);
    unsetenv("VORNSIM_TRACE");
    vornInitializeLibrary();
    const vornHandle h = vornOpenChannel(0, 0x620);
    vornSetBusParams(h, vornFD_BITRATE_1M_80P, 0, 0, 0, 0, 0);
    vornBusOn(h);
    int64_t id;
    unsigned char data[64];
    uint32_t dlc, flags;
    uint64_t time;
    // The clock starts after bus on, which keeps setup out of the figure.
    const auto start = std::chrono::steady_clock::now();
    long long read = 0;
    // Any status but 0 ends the run. The rate uses the frames really read, not the number asked
    // for.
    while (vornReadWait(h, &id, data, &dlc, &flags, &time, 1000) == 0)
        read++;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    vornClose(h);
    std::remove(path.c_str());
    return double(read) / seconds.count();
}

} // namespace

int main(int argc, char **argv) {
    const long long frames = argc > 1 ? std::atoll(argv[1]) : 20000000;
    // For example, 20000000 frames read in 4 seconds print as 5.0.
    for (const char *kind : {"mix", "classic", "fd"})
        std::printf("flood %-7s %lld frames: %6.1f million frames/s\n", kind, frames,
                    frames_per_second(kind, frames) / 1e6);
    return 0;
}
