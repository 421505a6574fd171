// Replay of a candump log file: its lines read one by one, their offsets, the passes and loops.
#include "vornsim_replay.h"

#include "vornsim_report.h"
#include "vornsim_status.h"

#include <errno.h>
#include <string.h>

namespace {

constexpr uint64_t loop_gap_us = 1000; // between the last frame of a pass and the next first

// Reads the next frame line, skipping blank ones. Returns 1 with *line filled, 0 at the end
// of the file, or -1 after reporting a problem. A last line without its end of line is
// dropped even when it would parse: the recorder was cut off while writing it and may have
// cut its data short ("123#1122" of "123#11223344" reads as a good two-byte frame).
int read_frame_line(FILE *file, const char *path, long *line_no, vornsim_candump_line *line) {
    char text[1024];
    while (fgets(text, sizeof text, file)) {
        ++*line_no;
        const bool whole = strchr(text, '\n') != nullptr;
        const char *reason = nullptr;
        if (!whole && !feof(file))
            reason = "line longer than 1022 bytes";
        else if (!whole)
            return 0;
        else if (vornsim_candump_blank(text))
            continue;
        else
            reason = vornsim_parse_candump_line(text, line);
        if (reason) {
            vornsim_report_problem(path, *line_no, reason);
            return -1;
        }
        return 1;
    }
    if (ferror(file)) {
        vornsim_report_problem(path, *line_no, strerror(errno));
        return -1;
    }
    return 0;
}

FILE *open_replay_file(const char *path) {
    FILE *file = fopen(path, "re");
    if (!file) {
        char reason[300];
        snprintf(reason, sizeof reason, "cannot open replay file: %s", strerror(errno));
        vornsim_report_problem(path, 0, reason);
    }
    return file;
}

// At the end of a pass: start the next one, or mark the file used up.
void end_pass(vornsim_replay *r) {
    if (!r->loop || !r->pass_had_frames) {
        r->used_up = true;
        return;
    }
    r->pass_had_frames = false;
    r->line_no = 0;
    rewind(r->file);
}

// The receive offset of the frame of `line`: the frame before's plus the step between their
// timestamps, a step back counting as none; a new pass starts 1 ms after the last frame.
uint64_t offset_of(const vornsim_replay &r, const vornsim_candump_line &line) {
    if (!r.started)
        return 0;
    if (!r.pass_had_frames)
        return r.offset_us + loop_gap_us;
    return r.offset_us + (line.time_us > r.previous_us ? line.time_us - r.previous_us : 0);
}

// Keeps the frame of `line` as the next one.
void hold_frame(vornsim_replay *r, const vornsim_candump_line &line) {
    r->offset_us = offset_of(*r, line);
    r->previous_us = line.time_us;
    r->started = true;
    r->pass_had_frames = true;
    r->pending = line.frame;
    r->has_pending = true;
}

} // namespace

int vornsim_replay_check(const char *path) {
    FILE *file = open_replay_file(path);
    if (!file)
        return vornsimERR_REPLAY_FILE;
    long line_no = 0;
    vornsim_candump_line line;
    int result;
    while ((result = read_frame_line(file, path, &line_no, &line)) == 1) {
    }
    fclose(file);
    return result < 0 ? vornsimERR_REPLAY_FILE : 0;
}

int vornsim_replay_start(vornsim_replay *r, const char *path, bool loop) {
    vornsim_replay_stop(r);
    *r = {};
    r->path = path;
    r->loop = loop;
    r->file = open_replay_file(path);
    return r->file ? 0 : vornsimERR_REPLAY_FILE;
}

void vornsim_replay_stop(vornsim_replay *r) {
    if (r->file)
        fclose(r->file);
    r->file = nullptr;
}

int vornsim_replay_peek(vornsim_replay *r, const vornsim_frame **frame, uint64_t *offset_us) {
    while (!r->has_pending && !r->used_up && !r->broken && r->file) {
        vornsim_candump_line line;
        int result = read_frame_line(r->file, r->path, &r->line_no, &line);
        r->broken = result < 0;
        if (r->broken)
            break;
        if (result == 0) {
            end_pass(r);
            continue;
        }
        hold_frame(r, line);
    }
    if (!r->has_pending)
        return r->broken ? vornsimERR_REPLAY_FILE : 0;
    *frame = &r->pending;
    *offset_us = r->offset_us;
    return 1;
}

void vornsim_replay_take(vornsim_replay *r) {
    r->has_pending = false;
}
