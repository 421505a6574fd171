#!/usr/bin/env python3
"""Writes uds_session.log: a candump -l log of a diagnostic session on a 500 kbit/s bus, made up.

A tester (requests on 0x7E0) talks to an engine controller (responses on 0x7E8) in ISO-TP
(ISO 15765-2, normal addressing, frames padded to 8 bytes with 0xAA) while the controller
sends its periodic Engine message (0x0A0) every 10 ms: a switch to the extended session,
a data identifier read in several frames (the VIN: first frame, flow control, consecutive
frames), a security access (seed, then key), a data identifier written, the trouble codes
read in several frames, a routine started with a "response pending" before its answer, a
negative response, tester present, an OBD-II request on the functional identifier 0x7DF
and an ECU reset. The output is the same on every run:
python3 make_uds_session_log.py > uds_session.log
"""

START_US = 1765000100_000000  # the recorder's clock at the first frame
DURATION_US = 500_000
ENGINE_CYCLE_US = 10_000
TESTER, ECU, FUNCTIONAL = 0x7E0, 0x7E8, 0x7DF
PAD = 0xAA

VIN = b"WVWZZZ1KZAW000017"

# (identifier, service data unit), in order; each one starts 40 ms after the one before
# or, in the same group, 6 ms after it (a response after its request).
EXCHANGES = [
    [(TESTER, bytes.fromhex("1003")), (ECU, bytes.fromhex("5003003201F4"))],
    [(TESTER, bytes.fromhex("22F190")), (ECU, bytes.fromhex("62F190") + VIN)],
    [(TESTER, bytes.fromhex("2701")), (ECU, bytes.fromhex("670111223344"))],
    [(TESTER, bytes.fromhex("2702AABBCCDD")), (ECU, bytes.fromhex("6702"))],
    [(TESTER, bytes.fromhex("2EF19920260115")), (ECU, bytes.fromhex("6EF199"))],
    [(TESTER, bytes.fromhex("1902FF")), (ECU, bytes.fromhex("5902FF0123452F04567808"))],
    [(TESTER, bytes.fromhex("3101FF00")), (ECU, bytes.fromhex("7F3178")),
     (ECU, bytes.fromhex("7101FF0000"))],
    [(TESTER, bytes.fromhex("22F187")), (ECU, bytes.fromhex("7F2231"))],
    [(TESTER, bytes.fromhex("3E00")), (ECU, bytes.fromhex("7E00"))],
    [(FUNCTIONAL, bytes.fromhex("01 0C")), (ECU, bytes.fromhex("410C1AF8"))],
    [(TESTER, bytes.fromhex("1101")), (ECU, bytes.fromhex("5101"))],
]


def padded(payload):
    return payload + bytes([PAD] * (8 - len(payload)))


def isotp_frames(sender, unit):
    """The CAN frames of one ISO-TP transfer: (identifier, data, gap before it in us). A
    unit of up to 7 bytes is a single frame; a longer one is a first frame, the receiver's
    flow control (continue, no block limit, no minimum gap) and consecutive frames."""
    if len(unit) <= 7:
        return [(sender, padded(bytes([len(unit)]) + unit), 0)]
    receiver = TESTER if sender == ECU else ECU
    frames = [(sender, bytes([0x10 | (len(unit) >> 8), len(unit) & 0xFF]) + unit[:6], 0),
              (receiver, padded(bytes([0x30, 0x00, 0x00])), 800)]
    rest, sequence = unit[6:], 1
    while rest:
        frames.append((sender, padded(bytes([0x20 | sequence]) + rest[:7]), 600))
        rest, sequence = rest[7:], (sequence + 1) % 16
    return frames


def diagnostic_frames():
    """(time in us from the start, identifier, data) of the whole session."""
    out, time = [], 25_000
    for exchange in EXCHANGES:
        start = time
        for sender, unit in exchange:
            for ident, data, gap in isotp_frames(sender, unit):
                time += gap
                out.append((time, ident, data))
            time += 6_000
        time = start + 40_000 if time < start + 40_000 else time + 10_000
    return out


def engine_frames():
    """The controller's periodic Engine message: engine speed in 0.25 rpm, a counter."""
    out = []
    for number, time in enumerate(range(4_500, DURATION_US, ENGINE_CYCLE_US)):
        speed = (800 + number * 3) * 4
        data = bytes([speed & 0xFF, speed >> 8, 0x5A, number & 0x0F, 0, 0, 0, 0])
        out.append((time, 0x0A0, data))
    return out


def main():
    frames = sorted(diagnostic_frames() + engine_frames(), key=lambda f: f[0])
    for time, ident, data in frames:
        stamp = START_US + time
        print("(%d.%06d) can0 %03X#%s" % (stamp // 1000000, stamp % 1000000, ident,
                                          data.hex().upper()))


main()
