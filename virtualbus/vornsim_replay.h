// Replay of a candump log file on one channel. The file is read line by line while it is
// replayed; the receive offset of a frame is its timestamp minus the file's first one, and
// on a loop every pass adds the length of the file plus 1 ms, so that times keep growing.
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
    uint64_t first_us;     // timestamp of the file's first frame
    uint64_t previous_us;  // timestamp of the frame read last in this pass
    uint64_t pass_base_us; // offset of the current pass's first frame
    bool started;          // first_us is known
    bool pass_had_frames;  // the current pass has delivered a frame
    bool used_up;          // the end of the file was reached and no loop follows
    bool broken;           // a malformed line was met: every later read fails
    bool has_pending;      // `pending` holds the next frame
    vornsim_frame pending;
    uint64_t pending_offset_us;
};

// Reads the whole file once and reports its first problem on standard error
// ("vornsim: <file>:<line>: <reason>"). Returns 0 or vornsimERR_REPLAY_FILE.
int vornsim_replay_check(const char *path);

// Opens the file for a replay from its start. Returns 0 or vornsimERR_REPLAY_FILE.
int vornsim_replay_start(vornsim_replay *r, const char *path, bool loop);

// Closes the file, if open.
void vornsim_replay_stop(vornsim_replay *r);

// Looks at the next frame without taking it: returns 1 with *frame and *offset_us (since
// the first timestamp) set, 0 once the file is used up, or vornsimERR_REPLAY_FILE from the
// first malformed line on (the file changed since it was checked; reported as above).
int vornsim_replay_peek(vornsim_replay *r, const vornsim_frame **frame, uint64_t *offset_us);

// Takes the frame that vornsim_replay_peek showed.
void vornsim_replay_take(vornsim_replay *r);

#endif
