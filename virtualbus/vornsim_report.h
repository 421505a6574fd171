// The one place where the virtual bus writes to standard error: a refused file.
//
// A refused configuration or replay file is reported here. Wireshark shows standard error to the
// user, so nothing else is ever written.
#ifndef VORNSIM_REPORT_H
#define VORNSIM_REPORT_H

// Writes "vornsim: <file>:<line>: <reason>\n" to standard error with one write(2).
// Line 0 names the file as a whole (it could not be opened, for instance).
void vornsim_report_problem(const char *file, long line, const char *reason);

#endif
