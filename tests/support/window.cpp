// The window's side of a capture: its FIFOs opened in the window's order, both pipes read.
#include "window.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// Used for times relative to the start of the run, which a change of the host's clock must not
// shift.
uint64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// Splits control-out's bytes into messages, independently of the program's reader.
void take_messages(std::string *bytes, std::vector<window_message> *messages, uint64_t at_ms,
                   size_t stream_before) {
    while (bytes->size() >= 6) {
        // The cast to uint8_t comes first because char may be signed: 0x80 would otherwise widen
        // to 0xffffff80 and spoil the length.
        const auto byte = [&](size_t i) { return uint32_t(uint8_t((*bytes)[i])); };
        const uint32_t length = byte(1) << 16 | byte(2) << 8 | byte(3);
        if ((*bytes)[0] != 'T' || length < 2) {
            // After a bad start there is no way to find the next message, so the rest goes into
            // one entry with control and command 0xff, where a test can see it, and the buffer is
            // emptied.
            messages->push_back({0xff, 0xff, "(broken framing) " + *bytes, at_ms, stream_before});
            bytes->clear();
            return;
        }
        if (bytes->size() < 4 + length)
            return;
        messages->push_back({uint8_t(byte(4)), uint8_t(byte(5)), bytes->substr(6, length - 2),
                             at_ms, stream_before});
        bytes->erase(0, 4 + length);
    }
}

// Reads what `fd` holds now; returns false at its end.
bool read_available(int fd, std::string *into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into->append(buffer, size_t(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

struct window_paths {
    std::string data, control_out, control_in;
};

// The window's side, until the program has ended (`ended`) and everything is read.
void play_window(const window_paths &paths, const window_plan &plan, uint64_t start_ms,
                 const std::atomic<bool> &ended, window_result *result) {
    // Each blocking open waits for the program to open the other end, so the order of these three
    // opens is part of what is played. control-out is opened without blocking and succeeds even
    // before there is a writer. If the program ends without opening its ends, capture releases the
    // waiting opens.
    int data = plan.opens_data ? open(paths.data.c_str(), O_RDONLY) : -1; // as dumpcap: waits
    if (data >= 0)                                                        // for the writer
        fcntl(data, F_SETFL, O_NONBLOCK);
    int out = open(paths.control_out.c_str(), O_RDONLY | O_NONBLOCK);
    int in = open(paths.control_in.c_str(), O_WRONLY); // as the toolbar: a blocking open
    // The length is given because the text holds zero bytes; without it the string would end after
    // the 'T'. It is a message with control 0, command 0 and no payload.
    const std::string initialized("T\0\0\2\0\0", 6);
    if (in >= 0)
        (void)!write(in, initialized.data(), initialized.size());
    std::string control_bytes;
    bool pressed = false;
    // The figures are counted anew in each round from the messages of earlier rounds, so a step
    // that waits for N figures is taken in the round after the Nth arrived, and a step that waits
    // for 0 in the first.
    for (bool last_round = false;;) {
        const uint64_t now = monotonic_ms() - start_ms;
        size_t figures = 0;
        for (const window_message &m : result->messages)
            figures += m.control == 0 && m.command == 1;
        if (!pressed && plan.press_reset_after_figures >= 0 &&
            figures >= size_t(plan.press_reset_after_figures)) {
            pressed = true;
            result->figures_before_reset = int(figures);
            // The text of `before_reset` goes out in the same write, ahead of a message with
            // control 1 and command 1, so the program finds both in this order.
            const std::string press = plan.before_reset + std::string("T\0\0\2\1\1", 6);
            (void)!write(in, press.data(), press.size());
        }
        // `closed` is taken before the close further down, so stream_when_closed is already set
        // when it is used. If 1000 bytes had been read at the close and the plan says 500, the
        // data pipe is closed once the stream holds 1500.
        const bool closed = plan.close_control_out_after_figures >= 0 && out < 0;
        const bool stream_full =
            plan.stop_after_bytes_since_close > 0 && closed &&
            result->stream.size() >= result->stream_when_closed + plan.stop_after_bytes_since_close;
        if (data >= 0 &&
            ((plan.stop_after_figures >= 0 && figures >= size_t(plan.stop_after_figures)) ||
             stream_full)) {
            close(data);
            data = -1;
            result->messages_when_stopped = result->messages.size();
        }
        // Taken before this round reads any data: a message is marked with the number of stream
        // bytes that had been read before the round in which it arrived.
        const size_t stream_before = result->stream.size();
        if (out >= 0 && plan.close_control_out_after_figures >= 0 &&
            figures >= size_t(plan.close_control_out_after_figures)) {
            // What is still in the pipe is read first, as closing the last reader would discard
            // it. These messages are kept too, so there may be more figures than the plan names.
            read_available(out, &control_bytes);
            take_messages(&control_bytes, &result->messages, now, stream_before);
            close(out);
            out = -1;
            result->stream_when_closed = stream_before;
        }
        // The stall covers its first millisecond but not its end: with a start of 500 and a length
        // of 300, it holds from 500 to 799.
        const bool stalled = plan.stall_data_at_ms >= 0 && now >= uint64_t(plan.stall_data_at_ms) &&
                             now < uint64_t(plan.stall_data_at_ms + plan.stall_data_ms);
        if (data >= 0 && !stalled)
            read_available(data, &result->stream);
        if (out >= 0 && plan.read_control_out) {
            read_available(out, &control_bytes);
            take_messages(&control_bytes, &result->messages, now, stream_before);
        }
        if (last_round)
            break;
        // Read after the pipes, so that one more full round follows once `ended` is seen. That
        // round collects what the program wrote between the last read and its exit.
        last_round = ended;
        // During a stall the data pipe is hidden from poll, since its unread bytes would make each
        // call return at once. The limit of 20 ms lets the loop notice `ended` and the planned
        // times while both pipes are silent.
        pollfd fds[2] = {{stalled ? -1 : data, POLLIN, 0}, {out, POLLIN, 0}};
        poll(fds, out >= 0 ? 2 : 1, 20);
    }
    for (int fd : {data, out, in})
        if (fd >= 0)
            close(fd);
}

} // namespace

window_result WindowTest::capture(const std::string &config,
                                  const std::vector<std::string> &arguments,
                                  const window_plan &plan, int timeout_ms, int log_level) {
    const window_paths paths = {path("data.fifo"), path("control_out.fifo"),
                                path("control_in.fifo")};
    for (const std::string &fifo : {paths.data, paths.control_out, paths.control_in})
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    write_file(path("bus.conf"), config);
    program_run run;
    // The log options follow the program's path directly; the removal of the notices below counts
    // on finding them at argv[1] to argv[5].
    run.argv = {ORVANE_PROGRAM_PATH};
    if (log_level >= 0)
        run.argv.insert(run.argv.end(), {"--log", "--log_level", std::to_string(log_level),
                                         "--logfile", path("run.log")});
    run.argv.insert(run.argv.end(), {"--capture", "--extcap-interface", "0", "--fifo", paths.data,
                                     "--extcap-control-out", paths.control_out,
                                     "--extcap-control-in", paths.control_in});
    run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
    run.env = {"LD_LIBRARY_PATH=" + library_dir, "VORNSIM_CONFIG=" + path("bus.conf"),
               "VORNSIM_TRACE=" + path("trace.txt")};
    run.timeout_ms = timeout_ms;
    run.stop_signal = plan.stop_signal;
    run.stop_at_ms = plan.stop_at_ms;
    window_result result;
    std::atomic<bool> ended{false};
    const uint64_t start_ms = monotonic_ms();
    // The thread must run before the program starts, since run_program returns only after the
    // program has ended. The references stay valid because the thread is joined in this function.
    // It fills other members of `result` than `run`, and those are read here only after the join.
    std::thread window(play_window, std::cref(paths), std::cref(plan), start_ms, std::cref(ended),
                       &result);
    result.run = run_program(run);
    // A window still waiting in a blocking open gets its other end from here.
    std::vector<int> unblock;
    // On Linux, opening a FIFO for reading and writing succeeds without another end and serves as
    // either one. The descriptors stay open until after the join, so a thread that reaches its
    // open late gets through as well.
    for (const std::string &fifo : {paths.data, paths.control_in})
        unblock.push_back(open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    // Set after the opens above and before the join: the window's loop ends by this flag alone.
    ended = true;
    window.join();
    for (int fd : unblock)
        if (fd >= 0)
            close(fd);
    if (log_level >= 0) {
        // Each notice is removed if the output starts with it at that moment. If one is missing,
        // the output stays as it is from there on, and the test's comparison shows it.
        for (size_t i = 0; i < 5; i++)
            if (result.run.out.rfind(notice(run.argv[1 + i]), 0) == 0)
                result.run.out.erase(0, notice(run.argv[1 + i]).size());
        std::smatch head;
        const std::string log = read_file(path("run.log"));
        result.log = std::regex_search(log, head, std::regex("^Log started .{24}\n\n"))
                         ? head.suffix().str()
                         : "(no log header) " + log;
    }
    result.trace = read_file(path("trace.txt"));
    return result;
}

// The payloads come in order of arrival, and a negative `control` accepts all controls. An entry
// for broken framing has command 0xff, so a search for another command passes over it.
std::vector<std::string> WindowTest::payloads(const window_result &result, uint8_t command,
                                              int control) {
    std::vector<std::string> found;
    for (const window_message &m : result.messages)
        if (m.command == command && (control < 0 || m.control == control))
            found.push_back(m.payload);
    return found;
}
