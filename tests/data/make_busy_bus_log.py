#!/usr/bin/env python3
"""Writes busy_bus.log: a candump -l log of a busy 500 kbit/s vehicle bus, made up.

Periodic messages (classic, extended, CAN FD with and without bit-rate switch, a remote
request) queue for the bus and win it by identifier, so frames follow each other
back to back, a frame's time apart (about 100 to 300 us), and the steps between the
timestamps are mostly below a millisecond. The recorder's clock steps back twice, as real
recordings show: by 31 ms (the host's clock set back) and by 1 us. The output is the same
on every run: python3 make_busy_bus_log.py > busy_bus.log
"""
import random

random.seed(16)

START_US = 1765000000_123456  # the recorder's clock at the first frame
DURATION_US = 800_000
NOMINAL_US_PER_BIT = 2.0  # 500 kbit/s
DATA_US_PER_BIT = 0.5  # 2 Mbit/s in the data phase of a frame with bit-rate switch
STEPS_BACK = {900: 31_000, 1700: 1}  # frame number: how far the clock steps back, in us

# id, extended, kind ("classic", "fd", "fd_brs", "remote"), length, cycle in ms
MESSAGES = [
    (0x0A0, False, "classic", 8, 2), (0x0A8, False, "classic", 8, 5),
    (0x0C4, False, "classic", 8, 2), (0x0D0, False, "classic", 6, 5),
    (0x0E4, False, "classic", 8, 5), (0x0F0, False, "classic", 8, 2), (0x100, False, "fd_brs", 64, 10),
    (0x108, False, "fd_brs", 48, 20), (0x118, False, "fd", 24, 20),
    (0x120, False, "classic", 8, 10), (0x1A0, False, "classic", 8, 20),
    (0x1B0, False, "classic", 4, 20), (0x200, False, "classic", 8, 10),
    (0x260, False, "classic", 8, 20), (0x2C0, False, "classic", 8, 50),
    (0x320, False, "classic", 3, 50), (0x3E0, False, "classic", 8, 100),
    (0x420, False, "classic", 5, 100), (0x470, False, "classic", 2, 100),
    (0x5A0, False, "classic", 8, 200), (0x7A0, False, "remote", 8, 100),
    (0x0CF00400, True, "classic", 8, 10), (0x18FEF100, True, "classic", 8, 50),
    (0x1C100200, True, "fd_brs", 32, 20), (0x18FEEE00, True, "classic", 8, 100),
]
FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]


def frame_us(extended, kind, length):
    """How long the frame holds the bus, stuff bits and interframe space included."""
    header = 67 if extended else 47
    if kind == "remote":
        return header * NOMINAL_US_PER_BIT * 1.1
    if kind == "fd_brs":
        data_bits = length * 8 + 30
        return (header - 20) * NOMINAL_US_PER_BIT * 1.1 + data_bits * DATA_US_PER_BIT * 1.1
    return (header + length * 8 * (1 if kind == "classic" else 1.05)) * NOMINAL_US_PER_BIT * 1.15


def line(time_us, ident, extended, kind, length, counter):
    name = "%08X" % ident if extended else "%03X" % ident
    data = bytes((counter * 7 + i * 13 + ident) & 0xFF for i in range(length)).hex().upper()
    if kind == "remote":
        body = "%s#R" % name
    elif kind.startswith("fd"):
        body = "%s##%d%s" % (name, 1 if kind == "fd_brs" else 0, data)
    else:
        body = "%s#%s" % (name, data)
    return "(%d.%06d) can0 %s" % (time_us // 1000000, time_us % 1000000, body)


def main():
    due = {m: random.randrange(m[4] * 1000) for m in MESSAGES}
    counters = {m: 0 for m in MESSAGES}
    bus_free = 0.0
    clock_shift = 0  # what the recorder's clock has stepped back so far
    last_stamp = None
    lines = []
    while bus_free < DURATION_US:
        ready = [m for m in MESSAGES if due[m] <= bus_free]
        if not ready:
            bus_free = min(due.values())
            continue
        m = min(ready, key=lambda m: m[0] | (0x20000000 if m[1] else 0))  # arbitration
        ident, extended, kind, length, cycle = m
        bus_free += frame_us(extended, kind, length)
        due[m] += cycle * 1000 + random.randrange(-40, 41)  # the senders' own jitter
        if len(lines) in STEPS_BACK:
            clock_shift += STEPS_BACK[len(lines)]
            stamp = last_stamp - STEPS_BACK[len(lines)]
        else:
            stamp = START_US + int(bus_free) + random.randrange(0, 3) - clock_shift
            stamp = max(stamp, last_stamp) if last_stamp is not None else stamp
        last_stamp = stamp
        lines.append(line(stamp, ident, extended, kind, length, counters[m]))
        counters[m] += 1
    print("\n".join(lines))


main()
