"""Buses: which bus a database decodes, as --bus names it, and the numbers the Lua and the
tables give the buses.

A bus is a channel number of orvane_can_extcap, which begins the interface names of its
captures ("0 - Virtual CAN FD channel 0"), or another capture's interface name ("can0").
The decoders find a frame's bus from its interface's name; its bus's databases decode it
first, then those of every bus."""


def bus_name(text):
    """A bus as --bus names it: a channel number (leading zeros dropped, as the interface
    names have none) or an interface name. Raises ValueError."""
    if text.isdigit():
        return str(int(text))
    if not text or text != text.strip() or any(ord(char) < 32 for char in text):
        raise ValueError("%r names no bus: give a channel number (e.g. 0) or an interface "
                         "name (e.g. can0)" % text)
    return text


def bus_number(profile, message):
    """The number of the message's bus in the profile: 0 for every bus, then 1, 2, ... in
    the order the buses were first given."""
    return 0 if message["bus"] is None else profile["buses"].index(message["bus"]) + 1
