// The capture's end: its counters, the closing statistics block, and the stop signals.
//
// Whenever a capture ends with its stream still open (a read error, SIGTERM from
// Wireshark, SIGINT from a user's Ctrl-C), an Interface Statistics Block closes the
// stream with what the capture counted, as dumpcap closes its own files.
#ifndef ORVANE_CAPTURE_END_H
#define ORVANE_CAPTURE_END_H

#include <stdint.h>

// What a capture counted from its start.
struct capture_counters {
    uint64_t start_time;     // pcapng's clock, in the interface's ticks, when it began
    uint64_t received;       // frames the library delivered
    uint64_t accepted;       // of those, the frames that passed the capture filter
    uint64_t dropped;        // accepted frames dropped beyond the pending blocks
    uint64_t drop_runs;      // how many times frames were dropped (a run of drops once)
    uint64_t library_losses; // how many times the library reported frames lost before a
                             // frame (its overrun flags): how many frames is not known
};

void start_capture_counters(capture_counters *counters, uint64_t start_time);

// How often frames were lost so far: drop runs and the library's losses.
uint64_t times_frames_were_lost(const capture_counters *counters);

enum {
    LOSSES_TEXT_SIZE = 256,
    CLOSING_BLOCK_SIZE = 512, // the closing statistics block, its comment included
};

// The closing block's comment, e.g. "Frames were lost 0 times." or "Frames were lost 3
// times: 2 times in the adapter or its library (how many frames is not known), 1 time by
// this program while Wireshark did not read (512 frames)."
void describe_losses(const capture_counters *counters, char text[LOSSES_TEXT_SIZE]);

// Lays out the Interface Statistics Block that closes the stream at `end_time` (pcapng's
// clock, in the interface's ticks): isb_starttime and isb_endtime, isb_ifrecv the frames
// received, isb_ifdrop 0 when no frame was lost and left out (not known) when any was,
// isb_filteraccept, isb_osdrop the frames dropped, and describe_losses as its comment.
// Returns its length.
uint32_t lay_out_closing_statistics(const capture_counters *counters, uint64_t end_time,
                                    uint8_t block[CLOSING_BLOCK_SIZE]);

// From now on SIGTERM and SIGINT only set a flag (see stop_signal_caught), which the
// capture loop looks at after each read: the capture then ends with its stream closed
// whole, and then by the signal (end_by_stop_signal).
void catch_stop_signals(void);

// SIGTERM or SIGINT once one was caught, else 0.
int stop_signal_caught(void);

// Ends the process by `signal`, as it would have ended without catch_stop_signals: the
// default action restored, the signal raised again. Does not return.
[[noreturn]] void end_by_stop_signal(int signal);

#endif
