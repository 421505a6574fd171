// The tables that orvane-can-signals writes into a Wireshark profile, read into plain
// records, and the arithmetic that turns a frame's bytes into a signal's value. Nothing
// here knows Wireshark, so the unit tests exercise it in-process.
#pragma once
