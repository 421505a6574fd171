// One line of a can-utils candump log file read into a frame, as `candump -l` writes it.
//
// The lines look like this:
//
//   (1700000000.123456) can0 123#DEADBEEF      standard id, classic data
//   (1700000000.123456) can0 12345678#00       8 hex digits: extended id
//   (1700000000.123456) can0 123##1112233      CAN FD: flags nibble (bit 0 BRS, bit 1 ESI),
//                                              then data
//   (1700000000.123456) can0 123#R  123#R4     remote request, length 0 or 0..8
//   (1700000000.123456) can0 20000080#0000...  8-digit id with 0x20000000: error frame, its
//                                              class bits kept as the id, its data as is
//   (1700000000.123456) can0 123#1122334455667788_E   classic length code 9..15
//
//   (1700000000.123456) can0 123#DEADBEEF R    candump -x: direction R or T, ignored
//
// Data bytes may be separated by '.'. The interface name and the direction are read and
// ignored.
#ifndef VORNSIM_CANDUMP_H
#define VORNSIM_CANDUMP_H

#include "vornsim_flood.h"

#include <stdint.h>

struct vornsim_candump_line {
    uint64_t time_us;    // the timestamp in microseconds
    vornsim_frame frame; // id, vornReadWait flags, dlc and data as delivered
};

// Parses a line (its end of line, if any, included). Returns nullptr and fills *out, or a
// short fixed reason for a malformed line ("bad hex digit in identifier", ...).
const char *vornsim_parse_candump_line(const char *line, vornsim_candump_line *out);

// True for a line holding only blanks and an end of line; such lines are skipped.
bool vornsim_candump_blank(const char *line);

#endif
