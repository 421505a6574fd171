"""The modules of orvane-can-signals, one concern each, and the refusal they share.

Reading the databases (databases), their messages as plain records (messages), the bits of
a signal (layout), exact scaling (scaling), the fields Wireshark shows (fields), the Lua
dissector (lua) and its loader (loader), the compiled plugin's tables (tables), the
profile's folders and files (profiles), and the command line (command)."""


class Refused(Exception):
    """A database that cannot be used at all: nothing is written."""
