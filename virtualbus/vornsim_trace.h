// The call trace: one line per call of the bus interface, in the file VORNSIM_TRACE names.
//
// When VORNSIM_TRACE names a file, every call of the bus interface appends one line to it,
// "name(arguments) = result" (README.md gives each line). The file is opened with O_APPEND at the
// first traced call and each line goes out with one write(2), so that several processes started at
// once never tear each other's lines and a killed process leaves only whole lines.
#ifndef VORNSIM_TRACE_H
#define VORNSIM_TRACE_H

// Closes the trace file; the next call reads VORNSIM_TRACE again. vornInitializeLibrary
// calls this first, so that an in-process test can trace into another file.
void vornsim_trace_reset();

// True when calls are traced.
bool vornsim_tracing();

// Appends one line made from a printf format (the end of line is added).
void vornsim_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
