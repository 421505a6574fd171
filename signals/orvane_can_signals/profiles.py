"""Where Wireshark looks: the profile's and the plugin's folders, and the files put there.

Each file is written whole or not at all."""

import os
import re
import shlex
import subprocess
import tempfile

from orvane_can_signals import Refused
from orvane_can_signals.fields import FIELD_PREFIX

PREFERENCE = FIELD_PREFIX + ".databases"


def wireshark_folders(tshark="tshark"):
    """The folders `tshark -G folders` reports (name -> path); empty without tshark."""
    try:
        result = subprocess.run([tshark, "-G", "folders"], capture_output=True, text=True,
                                timeout=60)
    except (OSError, subprocess.SubprocessError):
        return {}
    folders = {}
    for line in result.stdout.splitlines():
        name, _, path = line.partition(":")
        if path.strip():
            folders.setdefault(name.strip(), path.strip())
    return folders


def personal_folder(folders):
    """Wireshark's personal configuration folder, which holds the default profile and the
    folder `profiles` of the others."""
    return folders.get("Personal configuration") or os.path.join(
        os.path.expanduser("~"), ".config", "wireshark")


def profile_folder(profile, folders):
    """The folder of the profile named PROFILE: under Wireshark's personal configuration,
    or that folder itself for Default. Wireshark's profile names hold no slash, so a name
    with one is refused: a profile's folder is given with --profile-folder."""
    if "/" in profile:
        raise Refused("%r is not a profile name: Wireshark's profile names hold no slash "
                      "(give a profile's folder with --profile-folder)" % profile)
    if profile in ("", ".", "..") or profile != profile.strip():
        raise Refused("%r is not a profile name" % profile)
    if profile == "Default":
        return personal_folder(folders)
    return os.path.join(personal_folder(folders), "profiles", profile)


def profile_name(folder, folders):
    """The name under which `wireshark -C` finds the profile in FOLDER, or None where FOLDER
    is none of this Wireshark's profiles."""
    personal = os.path.realpath(personal_folder(folders))
    real = os.path.realpath(folder)
    if real == personal:
        return "Default"
    if os.path.dirname(real) == os.path.join(personal, "profiles"):
        return os.path.basename(real)
    return None


def use_line(folder, folders):
    """The command's last line: how to choose the profile written into FOLDER, by a name
    that `wireshark -C` finds (for a folder elsewhere, once it is linked among the
    profiles)."""
    name = profile_name(folder, folders)
    link = ""
    if name is None:
        name = os.path.basename(os.path.realpath(folder))
        profiles = os.path.join(personal_folder(folders), "profiles")
        link = "once linked among this Wireshark's profiles (mkdir -p %s && ln -s %s %s), " % (
            shlex.quote(profiles), shlex.quote(os.path.realpath(folder)),
            shlex.quote(os.path.join(profiles, name)))
    name = shlex.quote(name)
    return ("Use it: %swireshark -C %s, tshark -C %s, or the profile %s in Wireshark's status "
            "bar (a Wireshark started before the profile was first written needs a restart)" %
            (link, name, name, name))


def plugin_folder(given, folders):
    if given:
        return os.path.abspath(given)
    return folders.get("Personal Lua Plugins") or os.path.join(
        os.path.expanduser("~"), ".local", "lib", "wireshark", "plugins")


def replace_stale_loader(folder, loader_file, loader):
    """Puts LOADER in place of an older loader of ours in FOLDER, before Wireshark runs.
    `tshark -G folders`, which the command asks first, loads every Lua plugin, and a loader
    that an earlier release wrote runs each profile's dissector as code, with the whole of
    Wireshark's Lua: a profile written from a hostile database then would run once more. A
    file of that name that is not ours, or a link, is left alone."""
    path = os.path.join(folder, loader_file)
    if os.path.islink(path) or not os.path.isfile(path):
        return
    text = read_text(path)
    if text != loader and text.startswith("-- Written by orvane-can-signals"):
        write_file(path, loader)


def write_file(path, text):
    """Writes TEXT whole or not at all: a reader never sees half a dissector."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".orvane-can-signals-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as source:
            return source.read()
    except FileNotFoundError:
        return ""


def preference_value(text):
    """TEXT as the value of a line of a Wireshark preferences file. The file has no escapes:
    Wireshark takes a value to the end of its line, skips the blanks before it, drops a
    comma at its end and continues it on a next line that starts with a blank. So a text
    that would not read back as itself is refused rather than written. Every text that goes
    into the preferences goes through here."""
    readable = not text or text.isprintable() and text == text.strip() and not text.endswith(",")
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        readable = False
    if not readable:
        raise Refused("%r cannot be the value of a Wireshark preference" % text)
    return text


def with_preferences(preferences, settings):
    """The profile's preferences file with each preference of SETTINGS (name -> value, or
    None to leave it at Wireshark's default) set, every other line kept as Wireshark (or
    its user) wrote it."""
    lines = [line for line in preferences.splitlines()
             if not any(re.match(r"#?\s*%s\s*:" % re.escape(name), line) for name in settings)]
    if not lines:
        lines = ["# Configuration file for Wireshark's profile; see its Preferences."]
    lines.extend("%s: %s" % (name, preference_value(value))
                 for name, value in settings.items() if value)
    return "\n".join(lines) + "\n"


DECODE_AS_FILE = "decode_as_entries"
# The profile's Decode As, (table, dissector): the payloads of the CAN frames that no
# identifier claims go to J1939, which hands the groups on by their PGN; what ISO-TP
# reassembles goes to UDS.
J1939_DECODE_AS = ("can.subdissector", "J1939")
UDS_DECODE_AS = ("iso15765.subdissector", "UDS")


def with_decode_as(entries, wanted):
    """The profile's Decode As file with the entries WANTED ((table, dissector) pairs) in
    it, and those of this command that are not wanted removed; every other line kept, but
    one for a table of WANTED (a table takes one choice). Empty when no entry is left."""
    ours = {J1939_DECODE_AS, UDS_DECODE_AS}
    tables = {table for table, _ in wanted}
    kept = []
    for line in entries.splitlines():
        match = re.match(r"\s*decode_as_entry\s*:\s*([^,]*),[^,]*,[^,]*,(.*)$", line)
        entry = match and (match.group(1).strip(), match.group(2).strip())
        if entry and (entry in ours or entry[0] in tables):
            continue
        kept.append(line)
    if not any(line.strip() and not line.lstrip().startswith("#") for line in kept):
        if not wanted:
            return ""  # comments alone: no Decode As at all
        kept = kept or ['# "Decode As" entries file for Wireshark\'s profile; see Analyze > '
                        'Decode As.']
    kept.extend("decode_as_entry: %s,0,(none),%s" % entry for entry in wanted)
    return "\n".join(kept) + "\n"
