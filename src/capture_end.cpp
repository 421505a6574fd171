// The capture's end: counters, the closing Interface Statistics Block, SIGTERM and SIGINT.
#include "capture_end.h"

#include "writepcapng.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const uint64_t NOT_KNOWN = UINT64_MAX; // a count the statistics block leaves out

void start_capture_counters(capture_counters *counters, uint64_t start_time) {
    *counters = {};
    counters->start_time = start_time;
}

uint64_t times_frames_were_lost(const capture_counters *counters) {
    return counters->drop_runs + counters->library_losses;
}

static const char *times(uint64_t count) {
    return count == 1 ? "time" : "times";
}

void describe_losses(const capture_counters *counters, char text[LOSSES_TEXT_SIZE]) {
    const uint64_t lost = times_frames_were_lost(counters);
    int length = snprintf(text, LOSSES_TEXT_SIZE, "Frames were lost %llu %s",
                          static_cast<unsigned long long>(lost), times(lost));
    const char *joint = ": ";
    if (counters->library_losses > 0 && length > 0 && length < LOSSES_TEXT_SIZE) {
        length += snprintf(text + length, LOSSES_TEXT_SIZE - static_cast<size_t>(length),
                           "%s%llu %s in the adapter or its library (how many frames is not known)",
                           joint, static_cast<unsigned long long>(counters->library_losses),
                           times(counters->library_losses));
        joint = ", ";
    }
    if (counters->drop_runs > 0 && length > 0 && length < LOSSES_TEXT_SIZE)
        length += snprintf(text + length, LOSSES_TEXT_SIZE - static_cast<size_t>(length),
                           "%s%llu %s by this program while Wireshark did not read (%llu frames)",
                           joint, static_cast<unsigned long long>(counters->drop_runs),
                           times(counters->drop_runs),
                           static_cast<unsigned long long>(counters->dropped));
    if (length > 0 && length < LOSSES_TEXT_SIZE - 1)
        strcpy(text + length, ".");
}

uint32_t lay_out_closing_statistics(const capture_counters *counters, uint64_t end_time,
                                    uint8_t block[CLOSING_BLOCK_SIZE]) {
    char comment[LOSSES_TEXT_SIZE];
    describe_losses(counters, comment);
    pcapng_statistics stats = {};
    stats.interface_id = 0;
    stats.timestamp = end_time;
    stats.comment = comment;
    stats.starttime = counters->start_time;
    stats.endtime = end_time;
    stats.ifrecv = counters->received;
    // Wireshark's capture file properties show isb_ifdrop alone as the dropped packets: a 0
    // there would hide the program's own drops, so any loss leaves it out (not known).
    const bool lost_any = counters->library_losses > 0 || counters->dropped > 0;
    stats.ifdrop = lost_any ? NOT_KNOWN : 0;
    stats.filteraccept = counters->accepted;
    stats.osdrop = counters->dropped;
    return pcapng_lay_out_statistics_block(block, CLOSING_BLOCK_SIZE, &stats);
}

static volatile sig_atomic_t caught_signal = 0;

static void note_stop_signal(int signal) {
    caught_signal = signal;
}

// Without SA_RESTART, so that a system call the signal interrupts returns at once.
void catch_stop_signals(void) {
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int stop_signal_caught(void) {
    return caught_signal;
}

void end_by_stop_signal(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal); // not reached: the default action of both signals ends the process
}
