"""Databases, file names and profile names made to break out of the command's files.

Each text tries to end a Lua string or comment, a line or a column, and then to create the
marker file in the home folder of whoever runs Wireshark."""

import json
import random

MARKER = "orvane-pwned"
# Lua that creates $HOME/orvane-pwned, with no slash in it (a file name cannot hold one).
PAYLOAD = 'io.open(os.getenv("HOME")..string.char(47).."%s","w")' % MARKER

# (what the text tries, the text)
TEXTS = [
    ("a line end", "x\n" + PAYLOAD + "\n--"),
    ("a carriage return", "x\r" + PAYLOAD + "\r--"),
    ("a line end after CR", "x\r\n" + PAYLOAD + "\r\n--"),
    ("a double quote", 'x" ' + PAYLOAD + ' --"'),
    ("a single quote", "x' " + PAYLOAD + " --'"),
    ("a backslash before a quote", 'x\\" ' + PAYLOAD + ' --\\'),
    ("the end of a long string", "x]] " + PAYLOAD + " --[["),
    ("a long comment", "x --[[ " + PAYLOAD + " ]]--[==[ ]==]"),
    ("a NUL", "x\0\n" + PAYLOAD + "\n--"),
    ("a tab and escapes", "x\t\\t\\n\\\\\t" + PAYLOAD),
    ("printf directives", "%s%n%d%%%x"),
    ("other scripts", "\u00b0C \u00e9 \u2603 \U0001f697"),
    ("a very long text", "L" * 40000 + "\n" + PAYLOAD + "\n--"),
]

def database(text, number=0):
    """A JSON database (a format canmatrix reads on every Debian release) with TEXT in every
    place a database has a text: the message's and a signal's name, a unit and value-table
    entries, of an unscaled and of a scaled signal. Its message, numbered NUMBER, has the
    identifier 0x100 + NUMBER."""
    return {"messages": [{
        "name": "M%d%s" % (number, text), "id": 0x100 + number, "length": 8,
        "signals": [
            {"name": "S" + text, "start_bit": 0, "bit_length": 8, "unit": text,
             "values": {"1": text, "2": "two " + text}},
            {"name": "Scaled", "start_bit": 8, "bit_length": 12, "factor": 0.25,
             "offset": -10, "unit": text, "values": {"3": text}},
        ]}]}


def twin(database):
    """The same database with plain texts: message and signal names keep their first two
    characters (which keep them apart), units and value-table entries become "u" and "v"."""
    messages = []
    for message in database["messages"]:
        signals = [dict(signal, name=signal["name"][:2] + "t", unit="u",
                        values={key: "v" for key in signal.get("values", {})})
                   for signal in message["signals"]]
        messages.append(dict(message, name=message["name"][:2] + "t", signals=signals))
    return {"messages": messages}


def file_name(text, suffix=".json"):
    """TEXT as the name of a file: without the slash and NUL no file name can hold, and at
    most 200 bytes long (the end kept, where the payload is); characters that have no bytes
    (lone surrogates) left out."""
    name = "".join(char for char in text if char not in "/\0" and _has_bytes(char))
    while len((name + suffix).encode("utf-8", "surrogateescape")) > 200:
        name = name[1:]
    return name + suffix


def _has_bytes(char):
    try:
        char.encode("utf-8", "surrogateescape")
        return True
    except UnicodeEncodeError:
        return False


def random_text(rng):
    """A text of pieces that end strings, comments, lines and columns, of random characters
    of every kind (controls, the edges of UTF-8's ranges, lone surrogates), and of the
    payload."""
    pieces = ['"', "'", "\\", "]]", "[[", "--", "--[[", "]=]", "\n", "\r", "\t", "\0", "%s",
              "\\n", "\\t", "\\ddd", "\\0", " ", PAYLOAD, ")", "end", "\u00ff", "\u2028"]
    out = []
    for _ in range(rng.randrange(1, 12)):
        choice = rng.random()
        if choice < 0.5:
            out.append(rng.choice(pieces))
        elif choice < 0.9:
            out.append(chr(rng.choice([rng.randrange(0, 128), rng.randrange(128, 0x800),
                                       rng.randrange(0x800, 0xD800), rng.randrange(0xD800, 0xE000),
                                       rng.randrange(0xE000, 0x110000)])))
        else:
            out.append("".join(chr(rng.randrange(32, 127)) for _ in range(rng.randrange(300))))
    return "".join(out)


def random_database(rng):
    """A JSON database of one to three messages whose every text is random, with value
    tables, units and scaling. Names start with M or S and their number, which keeps them
    apart."""
    messages = []
    for number in range(rng.randrange(1, 4)):
        signals = []
        for index in range(rng.randrange(1, 4)):
            signal = {"name": "S%d%s" % (index, random_text(rng)), "start_bit": 8 * index,
                      "bit_length": rng.choice([1, 7, 8, 16]), "unit": random_text(rng),
                      "values": {str(key): random_text(rng)
                                 for key in rng.sample(range(50), rng.randrange(0, 4))}}
            if rng.random() < 0.5:
                signal.update(factor=rng.choice([0.5, 0.01, 3, 1e-7]),
                              offset=rng.choice([0, -40, 0.5]))
            signals.append(signal)
        messages.append({"name": "M%d%s" % (number, random_text(rng)), "id": 0x100 + number,
                         "length": 8, "signals": signals})
    return {"messages": messages}


def seeded(seed=None):
    """A random generator and its seed (SEED, or a new one to print)."""
    if seed is None:
        seed = random.SystemRandom().randrange(2 ** 32)
    return random.Random(seed), seed


def write(path, database):
    """DATABASE as a JSON file at PATH; returns PATH."""
    with open(path, "w", encoding="ascii") as out:  # json escapes every other character
        json.dump(database, out)
    return path
