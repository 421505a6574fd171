// orvane_bench: the program's benchmarks, printed as one Markdown table of ratios.
//
// Each benchmark is a ratio of two commands run side by side, alternating, with medians. The table
// goes to standard output, progress to standard error. A benchmark prints figures and never fails
// on them: the runner exits 0 whatever the figures, and 1 only when it could not measure.
//
//   orvane_bench [--smoke] [--frames N] [--rounds N] [--paced-seconds S] [--paced-rounds N]
//                [--startup-runs N] [--memory-frames N] [--memory-rounds N]
//                [--randpktdump PATH] [--program PATH] [--only NAME]
//
// --smoke runs every benchmark on a tiny scale (1000 frames), only to show that they run.
// --program measures another build of the program (with its own libvorn.so.1), e.g. one
// from before a change, against the same references. --only runs one benchmark:
// throughput, health, cpu, resolution, startup or memory.
#include "measure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct settings {
    unsigned long long frames = 1000000; // per throughput run
    int rounds = 5;                      // throughput runs of each command
    double paced_seconds = 10;           // length of a run at the bus's limit
    int paced_rounds = 3;
    int startup_runs = 200; // runs of each start-up command
    unsigned long long memory_frames = 10000000;
    int memory_rounds = 3;
    std::string randpktdump = "/usr/lib/x86_64-linux-gnu/wireshark/extcap/randpktdump";
    std::string program = ORVANE_PROGRAM_PATH;
    std::string only; // one benchmark by name, or all
};

// Frames per second of a full bus: classic at 1 Mbit/s, CAN FD at 1 and 8 Mbit/s.
constexpr unsigned full_classic_bus = 21000;
constexpr unsigned full_canfd_bus = 29000;
constexpr unsigned paced_rate = full_classic_bus;
constexpr unsigned long long small_capture = 1000;
constexpr double equal_memory_kib = 256;

// One line of the table.
struct row {
    std::string benchmark;
    std::string program;   // the program's figure
    std::string reference; // the other side's figure
    std::string ratio;
    std::string goal;
    std::string met; // "yes", "no" or "n/a"
};

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    char text[512];
    va_list values;
    va_start(values, pattern);
    std::vsnprintf(text, sizeof text, pattern, values);
    va_end(values);
    return text;
}

void progress(const std::string &text) {
    std::fprintf(stderr, "orvane_bench: %s\n", text.c_str());
}

struct bench_context {
    settings set;
    bench_tools tools;
    std::string program;
    std::string dir;  // scratch folder
    std::string fifo; // the capture FIFO in it
};

std::string write_flood_config(const bench_context &ctx, const std::string &name,
                               unsigned long long frames, const char *kind, unsigned rate = 0) {
    const std::string path = ctx.dir + "/" + name;
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(file, "channel 0 traffic flood %llu %s", frames, kind);
    if (rate != 0)
        std::fprintf(file, " rate %u", rate);
    std::fputs("\n", file);
    std::fclose(file);
    return path;
}

std::vector<std::string> capture_command(const bench_context &ctx,
                                         const std::vector<std::string> &options = {}) {
    std::vector<std::string> command = {ctx.program, "--capture", "--extcap-interface",
                                        "0",         "--fifo",    ctx.fifo};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

// The program's capture of a flood configured by `config`, through the FIFO, with `options`.
fifo_run capture(const bench_context &ctx, const std::string &config,
                 const std::vector<std::string> &options = {}) {
    return measure_through_fifo(ctx.tools, ctx.fifo, capture_command(ctx, options),
                                {"VORNSIM_CONFIG=" + config});
}

// The interface toolbar on, as a capture started from the window has it: both control
// pipes, with the window's end of control-out open (the runner's), so that the figures go
// out. What collects there is thrown away after each run.
struct toolbar_pipes {
    std::vector<std::string> arguments;
    int control_out = -1; // the window's end
};

toolbar_pipes open_toolbar_pipes(const bench_context &ctx) {
    toolbar_pipes pipes;
    const std::string in = ctx.dir + "/control_in.fifo";
    const std::string out = ctx.dir + "/control_out.fifo";
    if (mkfifo(in.c_str(), 0600) != 0 || mkfifo(out.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        std::exit(1);
    }
    pipes.control_out = open(out.c_str(), O_RDONLY | O_NONBLOCK);
    pipes.arguments = {"--extcap-control-in", in, "--extcap-control-out", out};
    return pipes;
}

void empty_control_out(const toolbar_pipes &pipes) {
    char buffer[65536];
    while (read(pipes.control_out, buffer, sizeof buffer) > 0) {
    }
}

void warn_short(const char *who, unsigned long long bytes, unsigned long long expected) {
    if (bytes < expected)
        progress(format("warning: %s delivered %llu bytes, expected at least %llu", who, bytes,
                        expected));
}

// Throughput: the program against the floor, one write(2) per block, N frames each.
// `full_bus` is the most frames per second a real bus of the kind delivers.
row throughput(const bench_context &ctx, const char *kind, const char *label, unsigned block_bytes,
               double full_bus, const toolbar_pipes *toolbar = nullptr) {
    const std::string config =
        write_flood_config(ctx, std::string(kind) + ".cfg", ctx.set.frames, kind);
    const std::vector<std::string> floor_command = {ctx.tools.floor_writer, ctx.fifo,
                                                    std::to_string(ctx.set.frames),
                                                    std::to_string(block_bytes)};
    const double n = double(ctx.set.frames);
    std::vector<double> program_rate, program_cpu, floor_rate, floor_cpu;
    for (int round = 0; round < ctx.set.rounds; round++) {
        progress(format("throughput %s, round %d of %d", kind, round + 1, ctx.set.rounds));
        for (int turn = 0; turn < 2; turn++) {
            if ((turn + round) % 2 == 0) {
                const fifo_run run =
                    capture(ctx, config, toolbar ? toolbar->arguments : std::vector<std::string>{});
                if (toolbar)
                    empty_control_out(*toolbar);
                warn_short("the program", run.bytes, ctx.set.frames * block_bytes);
                program_rate.push_back(n / run.writer.wall_s);
                program_cpu.push_back(run.writer.cpu_s * 1e6 / n);
            } else {
                const fifo_run run = measure_through_fifo(ctx.tools, ctx.fifo, floor_command);
                warn_short("the floor writer", run.bytes, ctx.set.frames * block_bytes);
                floor_rate.push_back(n / run.writer.wall_s);
                floor_cpu.push_back(run.writer.cpu_s * 1e6 / n);
            }
        }
    }
    const double ratio = median(program_rate) / median(floor_rate);
    return {
        format("Throughput, %s (%u-byte blocks)%s", label, block_bytes,
               toolbar ? ", toolbar on" : ""),
        format("%.0f frames/s (%.1f × a full bus), %.2f µs CPU/frame", median(program_rate),
               median(program_rate) / full_bus, median(program_cpu)),
        format("floor: %.0f frames/s, %.2f µs CPU/frame", median(floor_rate), median(floor_cpu)),
        format("%.2f of the floor", ratio),
        "≥ 0.8 of the floor, > 50 × a full bus",
        std::string(ratio >= 0.8 ? "floor: yes" : "floor: no") +
            (median(program_rate) > 50 * full_bus ? ", bus: yes" : ", bus: no")};
}

// CPU at the bus's limit: a flood paced at 21,000 frames/s. The program against the floor
// writer paced the same way (one wake-up per millisecond, one write(2) per block), and the
// bus library read alone (its share of the program's process).
std::vector<row> cpu_at_bus_limit(const bench_context &ctx) {
    const unsigned long long frames =
        (unsigned long long)(ctx.set.paced_seconds * paced_rate + 0.5);
    const std::string config = write_flood_config(ctx, "paced.cfg", frames, "classic", paced_rate);
    const std::vector<std::string> floor_command = {
        ctx.tools.floor_writer, ctx.fifo, std::to_string(frames), "48", std::to_string(paced_rate)};
    std::vector<double> program_share, floor_share, library_share;
    for (int round = 0; round < ctx.set.paced_rounds; round++) {
        progress(format("CPU at %u frames/s for %.1f s, round %d of %d", paced_rate,
                        ctx.set.paced_seconds, round + 1, ctx.set.paced_rounds));
        for (int turn = 0; turn < 3; turn++) {
            const int which = (turn + round) % 3;
            if (which == 0) {
                const fifo_run run = capture(ctx, config);
                warn_short("the program", run.bytes, frames * 48);
                program_share.push_back(run.writer.cpu_s / run.writer.wall_s);
            } else if (which == 1) {
                const fifo_run run = measure_through_fifo(ctx.tools, ctx.fifo, floor_command);
                floor_share.push_back(run.writer.cpu_s / run.writer.wall_s);
            } else {
                const cost run =
                    measure(ctx.tools, {ctx.tools.bus_reader}, {"VORNSIM_CONFIG=" + config});
                library_share.push_back(run.cpu_s / run.wall_s);
            }
        }
    }
    const double total = median(program_share) * 100;
    const double floor = median(floor_share) * 100;
    const double library = median(library_share) * 100;
    return {
        {format("CPU at %u frames/s for %.3g s (classic)", paced_rate, ctx.set.paced_seconds),
         format("%.2f %% of a core", total),
         format("floor paced alike: %.2f %%; bus library read alone: %.2f %%", floor, library),
         format("%.2f × the floor", total / floor), "≤ 2 % of a core", total <= 2 ? "yes" : "no"},
    };
}

// The ratios of paired runs (a[i] / b[i]): each pair ran back to back, so a load that
// drifts over the benchmark moves both sides alike.
std::vector<double> paired_ratios(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        ratios.push_back(a[i] / b[i]);
    return ratios;
}

// "0.98 of 1 ms (rounds 0.91 to 1.06)"; nothing measurable when the rounds fall on both
// sides of 1, or the median within 5 % of it.
struct paired_figure {
    std::string text;
    bool nothing_measurable;
};

paired_figure paired(const std::vector<double> &ratios, const char *unit) {
    double lowest = ratios[0], highest = ratios[0];
    for (double r : ratios) {
        lowest = r < lowest ? r : lowest;
        highest = r > highest ? r : highest;
    }
    const double middle = median(ratios);
    return {format("%.2f %s (rounds %.2f to %.2f)", middle, unit, lowest, highest),
            (lowest <= 1 && highest >= 1) || (middle >= 0.95 && middle <= 1.05)};
}

// What microsecond time stamps cost: the program at --timestamp_resolution 6 against
// itself at the default of milliseconds, in pairs run back to back, which goes first
// alternating. Classic frames as fast as they come, and CPU at the bus's limit (21,000
// frames/s). The work per frame is the same at both; what differs is the library's tick.
std::vector<row> resolution_cost(const bench_context &ctx) {
    const std::vector<std::string> microseconds = {"--timestamp_resolution", "6"};
    const std::string flood = write_flood_config(ctx, "resolution.cfg", ctx.set.frames, "classic");
    const double n = double(ctx.set.frames);
    std::vector<double> rate_us, rate_ms, cpu_us, cpu_ms;
    for (int round = 0; round < 2 * ctx.set.rounds; round++) {
        progress(
            format("throughput at 1 us and 1 ms, round %d of %d", round + 1, 2 * ctx.set.rounds));
        for (int turn = 0; turn < 2; turn++) {
            const bool fine = (turn + round) % 2 == 0;
            const fifo_run run =
                capture(ctx, flood, fine ? microseconds : std::vector<std::string>{});
            warn_short("the program", run.bytes, ctx.set.frames * 48);
            (fine ? rate_us : rate_ms).push_back(n / run.writer.wall_s);
            (fine ? cpu_us : cpu_ms).push_back(run.writer.cpu_s * 1e6 / n);
        }
    }
    const unsigned long long frames =
        (unsigned long long)(ctx.set.paced_seconds * paced_rate + 0.5);
    const std::string paced =
        write_flood_config(ctx, "resolution_paced.cfg", frames, "classic", paced_rate);
    std::vector<double> share_us, share_ms;
    for (int round = 0; round < ctx.set.paced_rounds; round++) {
        progress(format("CPU at %u frames/s at 1 us and 1 ms, round %d of %d", paced_rate,
                        round + 1, ctx.set.paced_rounds));
        for (int turn = 0; turn < 2; turn++) {
            const bool fine = (turn + round) % 2 == 0;
            const fifo_run run =
                capture(ctx, paced, fine ? microseconds : std::vector<std::string>{});
            (fine ? share_us : share_ms).push_back(run.writer.cpu_s / run.writer.wall_s);
        }
    }
    const paired_figure rate = paired(paired_ratios(rate_us, rate_ms), "of 1 ms");
    const paired_figure cpu = paired(paired_ratios(cpu_us, cpu_ms), "× 1 ms");
    const paired_figure share = paired(paired_ratios(share_us, share_ms), "× 1 ms");
    return {
        {"Throughput, classic, 1 µs time stamps (--timestamp_resolution 6)",
         format("%.0f frames/s, %.2f µs CPU/frame", median(rate_us), median(cpu_us)),
         format("1 ms: %.0f frames/s, %.2f µs CPU/frame", median(rate_ms), median(cpu_ms)),
         rate.text + "; CPU/frame " + cpu.text, "nothing measurable",
         rate.nothing_measurable && cpu.nothing_measurable ? "yes" : "no"},
        {format("CPU at %u frames/s, 1 µs time stamps", paced_rate),
         format("%.2f %% of a core", median(share_us) * 100),
         format("1 ms: %.2f %% of a core", median(share_ms) * 100), share.text,
         "nothing measurable", share.nothing_measurable ? "yes" : "no"},
    };
}

// What following the bus's health costs: the program against the virtual bus, which has
// the three health calls (so the controller is looked at every 10 ms of frames), and
// against the same library built without them (nothing is followed), each against the
// floor, in rounds where each of the three goes first in turn. The flood is healthy: the
// cost is that of following, paid on every bus.
row health_cost(const bench_context &ctx, const char *kind, const char *label,
                unsigned block_bytes) {
    const std::string config =
        write_flood_config(ctx, std::string(kind) + "_health.cfg", ctx.set.frames, kind);
    const std::vector<std::string> floor_command = {ctx.tools.floor_writer, ctx.fifo,
                                                    std::to_string(ctx.set.frames),
                                                    std::to_string(block_bytes)};
    const std::vector<std::string> without = {"VORNSIM_CONFIG=" + config,
                                              "LD_LIBRARY_PATH=" ORVANE_WITHOUT_HEALTH_DIR};
    const double n = double(ctx.set.frames);
    std::vector<double> rate[3], cpu[3]; // followed, not followed, floor
    for (int round = 0; round < ctx.set.rounds; round++) {
        progress(format("the bus's health, %s, round %d of %d", kind, round + 1, ctx.set.rounds));
        for (int turn = 0; turn < 3; turn++) {
            const int which = (turn + round) % 3;
            fifo_run run;
            if (which == 0)
                run = capture(ctx, config);
            else if (which == 1)
                run = measure_through_fifo(ctx.tools, ctx.fifo, capture_command(ctx), without);
            else
                run = measure_through_fifo(ctx.tools, ctx.fifo, floor_command);
            warn_short(which == 2 ? "the floor writer" : "the program", run.bytes,
                       ctx.set.frames * block_bytes);
            rate[which].push_back(n / run.writer.wall_s);
            cpu[which].push_back(run.writer.cpu_s * 1e6 / n);
        }
    }
    const double ratio = median(rate[0]) / median(rate[2]);
    const paired_figure against_unfollowed =
        paired(paired_ratios(cpu[0], cpu[1]), "× not followed");
    return {
        format("Throughput, %s (%u-byte blocks), the bus's health followed", label, block_bytes),
        format("%.0f frames/s, %.2f µs CPU/frame", median(rate[0]), median(cpu[0])),
        format("library without the health calls: %.0f frames/s, %.2f µs CPU/frame; floor: "
               "%.0f frames/s, %.2f µs CPU/frame",
               median(rate[1]), median(cpu[1]), median(rate[2]), median(cpu[2])),
        format("%.2f of the floor (not followed: %.2f); CPU/frame %s", ratio,
               median(rate[1]) / median(rate[2]), against_unfollowed.text.c_str()),
        "≥ 0.8 of the floor",
        ratio >= 0.8 ? "yes" : "no"};
}

bool usable(const std::string &path) {
    return access(path.c_str(), X_OK) == 0;
}

// Start-up: each discovery answer against /bin/true and against randpktdump.
std::vector<row> startup(const bench_context &ctx) {
    const std::vector<std::vector<std::string>> commands = {
        {"/bin/true"},
        {ctx.set.randpktdump, "--extcap-interfaces"},
        {ctx.program, "--extcap-interfaces"},
        {ctx.program, "--extcap-dlts"},
        {ctx.program, "--extcap-config", "--extcap-interface", "0"},
    };
    const bool peer = usable(ctx.set.randpktdump);
    std::vector<std::vector<double>> walls(commands.size());
    progress(format("start-up, %d runs of each command", ctx.set.startup_runs));
    for (int run = 0; run < ctx.set.startup_runs; run++)
        for (size_t turn = 0; turn < commands.size(); turn++) {
            const size_t c = (turn + size_t(run)) % commands.size(); // each goes first in turn
            if (c == 1 && !peer)
                continue;
            walls[c].push_back(measure(ctx.tools, commands[c]).wall_s * 1e3);
        }
    const double base = median(walls[0]);
    const double randpkt = median(walls[1]);
    std::vector<row> rows;
    for (size_t c = 2; c < commands.size(); c++) {
        std::string name = "Start-up:";
        for (size_t i = 1; i < commands[c].size(); i++)
            name += " " + commands[c][i];
        const double ms = median(walls[c]);
        const double ratio = ms / base;
        std::string reference = format("/bin/true %.3f ms", base);
        if (peer)
            reference += format("; randpktdump --extcap-interfaces %.3f ms (%.2f × /bin/true)",
                                randpkt, randpkt / base);
        rows.push_back({name, format("%.3f ms", ms), reference, format("%.2f × /bin/true", ratio),
                        "≤ 1.5 × /bin/true", ratio <= 1.5 ? "yes" : "no"});
    }
    return rows;
}

std::vector<std::string> randpktdump_capture(const bench_context &ctx) {
    return {ctx.set.randpktdump, "--extcap-interface",          "randpkt", "--type", "udp",
            "--count",           std::to_string(small_capture), "--fifo",  ctx.fifo, "--capture"};
}

// Memory: peak resident memory over a long capture against a short one, and against
// randpktdump capturing as many packets as the short one.
row memory(const bench_context &ctx) {
    const std::string big = write_flood_config(ctx, "big.cfg", ctx.set.memory_frames, "classic");
    const std::string small = write_flood_config(ctx, "small.cfg", small_capture, "classic");
    const bool peer = usable(ctx.set.randpktdump);
    std::vector<double> big_kib, small_kib, peer_kib, true_kib;
    for (int round = 0; round < ctx.set.memory_rounds; round++) {
        progress(format("memory, round %d of %d (%llu frames, then %llu)", round + 1,
                        ctx.set.memory_rounds, ctx.set.memory_frames, small_capture));
        big_kib.push_back(double(capture(ctx, big).writer.peak_kib));
        small_kib.push_back(double(capture(ctx, small).writer.peak_kib));
        if (peer)
            peer_kib.push_back(
                double(measure_through_fifo(ctx.tools, ctx.fifo, randpktdump_capture(ctx))
                           .writer.peak_kib));
        true_kib.push_back(double(measure(ctx.tools, {"/bin/true"}).peak_kib));
    }
    // Equal within 256 KiB: how many pages of the shared libraries the kernel maps around
    // each page fault depends on what the page cache holds at the time, which moves a
    // peak by up to about 150 KiB from run to run here, while a single byte kept per frame
    // would add 9.5 MiB over ten million frames.
    const double difference = median(big_kib) - median(small_kib);
    const bool equal = difference <= equal_memory_kib && difference >= -equal_memory_kib;
    const bool below_peer = !peer || median(big_kib) < median(peer_kib);
    std::string reference = format("%llu frames: %.0f KiB", small_capture, median(small_kib));
    if (peer)
        reference +=
            format("; randpktdump, %llu packets: %.0f KiB", small_capture, median(peer_kib));
    reference += format("; /bin/true: %.0f KiB", median(true_kib));
    return {format("Peak memory, %llu frames against %llu", ctx.set.memory_frames, small_capture),
            format("%.0f KiB", median(big_kib)),
            reference,
            format("%.3f × the short capture (%+.0f KiB)", median(big_kib) / median(small_kib),
                   difference),
            "equal (± 256 KiB), and below randpktdump",
            equal && below_peer ? "yes" : "no"};
}

void print_table(const settings &set, const std::vector<row> &rows) {
    std::printf("Throughput: %llu frames a run, %d runs each; CPU at the limit: %d runs each; "
                "start-up: %d runs each; memory: %d runs each. Medians.\n\n",
                set.frames, set.rounds, set.paced_rounds, set.startup_runs, set.memory_rounds);
    std::printf("| Benchmark | Program | Against | Ratio | Goal | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const row &r : rows)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.benchmark.c_str(), r.program.c_str(),
                    r.reference.c_str(), r.ratio.c_str(), r.goal.c_str(), r.met.c_str());
}

[[noreturn]] void usage() {
    std::fputs("usage: orvane_bench [--smoke] [--frames N] [--rounds N] [--paced-seconds S]\n"
               "                    [--paced-rounds N] [--startup-runs N] [--memory-frames N]\n"
               "                    [--memory-rounds N] [--randpktdump PATH] [--program PATH]\n"
               "                    [--only throughput|health|cpu|resolution|startup|memory]\n",
               stderr);
    std::exit(2);
}

settings parse_settings(int argc, char **argv) {
    settings set;
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (option == "--smoke") {
            set.frames = 1000;
            set.rounds = 1;
            set.paced_seconds = 0.1;
            set.paced_rounds = 1;
            set.startup_runs = 2;
            set.memory_frames = 2000;
            set.memory_rounds = 1;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (option == "--frames")
            set.frames = std::strtoull(value, nullptr, 10);
        else if (option == "--rounds")
            set.rounds = std::atoi(value);
        else if (option == "--paced-seconds")
            set.paced_seconds = std::atof(value);
        else if (option == "--paced-rounds")
            set.paced_rounds = std::atoi(value);
        else if (option == "--startup-runs")
            set.startup_runs = std::atoi(value);
        else if (option == "--memory-frames")
            set.memory_frames = std::strtoull(value, nullptr, 10);
        else if (option == "--memory-rounds")
            set.memory_rounds = std::atoi(value);
        else if (option == "--randpktdump")
            set.randpktdump = value;
        else if (option == "--program")
            set.program = value;
        else if (option == "--only")
            set.only = value;
        else
            usage();
    }
    if (set.frames == 0 || set.rounds < 1 || set.paced_seconds <= 0 || set.paced_rounds < 1 ||
        set.startup_runs < 1 || set.memory_frames == 0 || set.memory_rounds < 1)
        usage();
    const char *const names[] = {"",           "throughput", "health", "cpu",
                                 "resolution", "startup",    "memory"};
    bool known = false;
    for (const char *name : names)
        known = known || set.only == name;
    if (!known)
        usage();
    return set;
}

} // namespace

int main(int argc, char **argv) {
    bench_context ctx;
    ctx.set = parse_settings(argc, argv);
    const std::string tools_dir = ORVANE_BENCH_TOOLS_DIR;
    ctx.tools = {tools_dir + "/bench_spawn", tools_dir + "/bench_fifo_drain",
                 tools_dir + "/bench_floor_writer", tools_dir + "/bench_bus_reader"};
    ctx.program = ctx.set.program;
    char dir[] = "/tmp/orvane_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ctx.dir = dir;
    ctx.fifo = ctx.dir + "/capture.fifo";
    if (mkfifo(ctx.fifo.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    std::vector<row> rows;
    const auto wanted = [&ctx](const char *name) {
        return ctx.set.only.empty() || ctx.set.only == name;
    };
    if (wanted("throughput")) {
        rows.push_back(throughput(ctx, "classic", "classic", 48, full_classic_bus));
        rows.push_back(throughput(ctx, "fd", "CAN FD", 104, full_canfd_bus));
        const toolbar_pipes toolbar = open_toolbar_pipes(ctx);
        rows.push_back(throughput(ctx, "classic", "classic", 48, full_classic_bus, &toolbar));
        rows.push_back(throughput(ctx, "fd", "CAN FD", 104, full_canfd_bus, &toolbar));
    }
    if (wanted("health")) {
        rows.push_back(health_cost(ctx, "classic", "classic", 48));
        rows.push_back(health_cost(ctx, "fd", "CAN FD", 104));
    }
    if (wanted("cpu"))
        for (const row &r : cpu_at_bus_limit(ctx))
            rows.push_back(r);
    if (wanted("resolution"))
        for (const row &r : resolution_cost(ctx))
            rows.push_back(r);
    if (wanted("startup"))
        for (const row &r : startup(ctx))
            rows.push_back(r);
    if (wanted("memory"))
        rows.push_back(memory(ctx));
    print_table(ctx.set, rows);
    std::string cleanup = "rm -rf '" + ctx.dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
