"""Reading CAN databases with canmatrix: its frames, and the lines it skipped or misread.

Each frame also carries what the rest needs of its database: whether it marks the frame as
diagnostic or as a J1939 parameter group, and the J1939 source addresses of its nodes."""

import contextlib
import io
import logging
import os
import re
import warnings

from orvane_can_signals import Refused
from orvane_can_signals.diagnostics import marked_diagnostic
from orvane_can_signals.j1939 import is_parameter_group, station_addresses


def load_database(path):
    """The frames of the database at PATH, and the lines canmatrix skipped.

    canmatrix reads leniently: a line it cannot read is printed or logged and skipped.
    Those lines are returned so that the user learns what was left out. A file that cannot
    be read, is of no format canmatrix reads, or holds no message at all is refused."""
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        import canmatrix.formats  # prints that it cannot read some formats

    if not os.path.isfile(path):
        raise Refused("%s: no such file" % path)
    printed = io.StringIO()
    records = []
    handler = _ListHandler(records)
    root = logging.getLogger()
    root.addHandler(handler)
    level = root.level
    root.setLevel(logging.WARNING)
    try:
        # canmatrix's reader of JSON leaves its file to the garbage collector, which Python
        # says where warnings are shown.
        with contextlib.redirect_stdout(printed), warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)
            dbs = canmatrix.formats.loadp(path)
    except Exception as error:  # canmatrix raises anything on a damaged file
        raise Refused("%s: canmatrix cannot read it: %s" % (path, _one_line(error)))
    finally:
        root.removeHandler(handler)
        root.setLevel(level)
    skipped = _skipped_lines(printed.getvalue(), records)
    damage = _damage(path, printed.getvalue())
    if damage:
        raise Refused("%s: %s" % (path, damage))
    misplaced = misplaced_signals(path, printed.getvalue())
    if not dbs:
        reason = skipped[0] if skipped else "not a CAN database canmatrix reads"
        raise Refused("%s: %s" % (path, reason))
    frames = [frame for db in dbs.values() for frame in db.frames]
    if not frames:
        raise Refused("%s: holds no CAN message%s" % (path, "; " + skipped[0] if skipped else ""))
    for frame in frames:
        frame.orvane_misplaced = {signal: reason for (owner, signal), reason in misplaced.items()
                                  if owner == frame.name}
    for db in dbs.values():
        addresses = station_addresses(db.ecus)
        for frame in db.frames:
            frame.orvane_diagnostic = marked_diagnostic(frame, db)
            frame.orvane_j1939 = is_parameter_group(frame, db)
            frame.orvane_addresses = addresses
    return frames, skipped


class _ListHandler(logging.Handler):
    def __init__(self, records):
        super().__init__(logging.WARNING)
        self.records = records

    def emit(self, record):
        self.records.append(record.getMessage())


def _one_line(text):
    return " ".join(str(text).split())


# DBC statements that end with a semicolon (a text in double quotes may hold one, and run
# over several lines).
STATEMENTS_WITH_SEMICOLON = {b"CM_", b"BA_", b"BA_DEF_", b"BA_DEF_DEF_", b"VAL_", b"VAL_TABLE_",
                             b"SIG_VALTYPE_", b"SG_MUL_VAL_", b"BO_TX_BU_", b"SIG_GROUP_",
                             b"EV_", b"BA_DEF_REL_", b"BA_REL_", b"BU_SG_REL_"}
# What starts a DBC statement (a line that starts otherwise goes on with the one before).
KEYWORD = re.compile(rb"[A-Z][A-Z_]*_$|VERSION$")
# DBC statements of one line without a semicolon, and what a whole one looks like (a
# message, a signal with its receivers, the version, the lists of names).
WHOLE_STATEMENTS = {
    b"BO_": re.compile(rb"BO_\s+\d+\s+\S+\s*:\s*\d+\s+\S+$"),
    b"SG_": re.compile(rb'SG_\s+\S+(\s+\S+)?\s*:\s*\d+\|\d+@[01][+-]\s*\([^,()]+,[^,()]+\)\s*'
                       rb'\[[^|\[\]]+\|[^|\[\]]+\]\s*"[^"]*"\s*\S.*$'),
    b"VERSION": re.compile(rb'VERSION\s+"[^"]*"$'),
    b"NS_": re.compile(rb"NS_\s*:"),
    b"BS_": re.compile(rb"BS_\s*:"),
    b"BU_": re.compile(rb"BU_\s*:"),
}


def _damage(path, printed):
    """Why the file is damaged beyond what skipping a line mends, or None: a file that ends
    inside a statement (cut off)."""
    lines = _file_lines(path)
    last = lines[-1].strip()
    unread = [int(number) for number in re.findall(r"error with line no: (\d+)", printed)]
    if last and len(lines) in unread:
        return "the file ends in the middle of line %d" % len(lines)
    cut = _unfinished_statement(lines) if path.lower().endswith(".dbc") else None
    if cut is None:
        return None
    if cut == max(number for number, line in enumerate(lines, 1) if line.strip()):
        return "the file ends in the middle of line %d" % cut
    return "the file ends in the middle of the statement that starts on line %d" % cut


def _unfinished_statement(lines):
    """The number of the line where the statement that a DBC's LINES end inside starts, or
    None where they end after a whole statement. A statement of one line must look whole;
    one that ends with a semicolon is unfinished inside a text, or without its semicolon
    on a last line that has no line end (writers leave the semicolon out at the end of a
    line, and the next statement then starts a line)."""
    started = None  # the last statement: (line number, text)
    open_, in_text, names = False, False, False
    for number, line in enumerate(lines, 1):
        rest = line.strip()
        # The names that NS_ lists, one to an indented line, are keywords themselves.
        names = names and rest != b"" and line[:1].isspace() and len(rest.split()) == 1
        if names:
            continue
        while rest:
            keyword = rest.split()[0]
            if not in_text and not (open_ and not KEYWORD.match(keyword)):
                started = (number, rest)
                open_ = keyword in STATEMENTS_WITH_SEMICOLON
                names = keyword == b"NS_"
            end = _statement_end(rest, in_text)
            if end is None:
                in_text = rest.count(b'"') % 2 != in_text
                break
            in_text, open_ = False, False
            rest = rest[end:].strip()
    if started is None:
        return None
    if in_text or (open_ and lines[-1].strip()):
        return started[0]
    whole = WHOLE_STATEMENTS.get(started[1].split()[0])
    return started[0] if whole and not whole.match(started[1]) else None


def _statement_end(text, in_text):
    """Where in TEXT (a line, or what follows a statement on it) the semicolon that ends a
    statement lies, plus one; None where the line has none outside texts. IN_TEXT: the line
    starts inside a text."""
    for index, byte in enumerate(text):
        if byte == ord('"'):
            in_text = not in_text
        elif byte == ord(";") and not in_text:
            return index + 1
    return None


def _file_lines(path):
    with open(path, "rb") as source:
        return source.read().split(b"\n")


def misplaced_signals(path, printed):
    """Signals that canmatrix gave to the wrong message: those of a message line it could
    not read, which it adds to the message read before. (message name, signal name) ->
    the reason to leave them out."""
    lines = _file_lines(path)
    unread = {int(number) - 1 for number in re.findall(r"error with line no: (\d+)", printed)}
    misplaced, owner = {}, None
    lost = None
    for index, line in enumerate(lines):
        text = line.decode("utf-8", "replace").strip()
        if text.startswith("BO_ "):
            if index in unread:
                lost = "its message (line %d, %s) is not read by canmatrix" % (index + 1, text)
            else:
                lost = None
                match = re.match(r"BO_\s+\d+\s+(\w+)\s*:", text)
                owner = match.group(1) if match else None
        elif text.startswith("SG_ ") and lost and owner:
            match = re.match(r"SG_\s+(\w+)", text)
            if match:
                misplaced[(owner, match.group(1))] = lost
    return misplaced


def _skipped_lines(printed, logged):
    """canmatrix's complaints as single lines: its printed 'error with line no: N' followed
    by the line, and its logged errors and warnings."""
    lines = printed.splitlines()
    found = []
    i = 0
    while i < len(lines):
        match = re.match(r"error with line no: (\d+)", lines[i])
        if match:
            text = lines[i + 1] if i + 1 < len(lines) else ""
            text = re.sub(r"^b'(.*?)(\\n)?'$", r"\1", text)
            found.append("line %s not read: %s" % (match.group(1), _one_line(text)))
            i += 2
        else:
            if lines[i].strip():
                found.append(_one_line(lines[i]))
            i += 1
    found.extend(_one_line(text) for text in logged)
    return found
