// The scenario file named by VORNSIM_CONFIG: changes to the default world, line by line.
//
// It starts from the default world and changes it, one directive per line. README.md gives the
// format with a complete example.
#ifndef VORNSIM_CONFIG_H
#define VORNSIM_CONFIG_H

// Reads the file at `path` into the world, which the caller has just reset to the default.
// On the first problem (unreadable file, unknown directive, bad number, channel out of
// range, ...) it writes "vornsim: <file>:<line>: <reason>" to standard error and returns
// false; the world is then half changed and the caller refuses it as a whole.
bool vornsim_read_config(const char *path);

#endif
