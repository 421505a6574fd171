// Replay of a candump log file on one channel, keeping the file's own time deltas.
//
// The file is read line by line while it is replayed. The receive offset of a frame is the offset
// of the frame before plus the step between their timestamps, so the file's own time deltas are
// kept:
// - a timestamp earlier than the line before (real recordings have them) is a step of 0:
//   the frame comes right after the one before, with its receive offset, and the frames
//   after it keep their steps from there, so offsets never go back;
// - a last line without its end of line was cut off by the recorder and is dropped;
// - on a loop, every pass starts 1 ms after the previous pass's last frame.
#ifndef VORNSIM_REPLAY_H
#define VORNSIM_REPLAY_H

#include "vornsim_candump.h"

#include <stdint.h>
#include <stdio.h>

struct vornsim_replay {
    FILE *file;            // null when not replaying
    const char *path;      // owned by the channel's configuration
    bool loop;             // start again at the end of the file
    long line_no;          // of the line read last
    uint64_t previous_us;  // timestamp of the frame read last in this pass
    uint64_t offset_us;    // receive offset of the frame read last
    bool started;          // a frame was read since the replay started
    bool pass_had_frames;  // the current pass has read a frame
    bool used_up;          // the end of the file was reached and no loop follows
    bool broken;           // a malformed line was met: every later read fails
    bool has_pending;      // `pending` holds the next frame
    vornsim_frame pending; // its receive offset is offset_us
};

// Reads the whole file once and reports its first problem on standard error
// ("vornsim: <file>:<line>: <reason>"). Returns 0 or vornsimERR_REPLAY_FILE.
int vornsim_replay_check(const char *path);

// Opens the file for a replay from its start. Returns 0 or vornsimERR_REPLAY_FILE.
int vornsim_replay_start(vornsim_replay *r, const char *path, bool loop);

// Closes the file, if open.
void vornsim_replay_stop(vornsim_replay *r);

// Looks at the next frame without taking it: returns 1 with *frame and *offset_us (since
// the first frame; never less than the frame before) set, 0 once the file is used up, or
// vornsimERR_REPLAY_FILE from the first malformed line on (the file changed since it was
// checked; reported as above).
int vornsim_replay_peek(vornsim_replay *r, const vornsim_frame **frame, uint64_t *offset_us);

// Takes the frame that vornsim_replay_peek showed.
void vornsim_replay_take(vornsim_replay *r);

#endif
