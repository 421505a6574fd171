"""Where Wireshark looks: the profile's and the plugin's folders, and the files put there.

Each file is written whole or not at all."""

import os
import re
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


def profile_folder(profile, folders):
    """A profile name is a folder under Wireshark's personal configuration; a value with a
    slash is the profile's folder itself."""
    if "/" in profile:
        return os.path.abspath(profile)
    if profile in ("", ".", "..") or profile != profile.strip():
        raise Refused("%r is not a profile name" % profile)
    personal = folders.get("Personal configuration") or os.path.join(
        os.path.expanduser("~"), ".config", "wireshark")
    if profile == "Default":
        return personal
    return os.path.join(personal, "profiles", profile)


def plugin_folder(given, folders):
    if given:
        return os.path.abspath(given)
    return folders.get("Personal Lua Plugins") or os.path.join(
        os.path.expanduser("~"), ".local", "lib", "wireshark", "plugins")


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


def with_preference(preferences, token):
    """The profile's preferences file with `can_signals.databases` set to TOKEN, every other
    line kept as Wireshark (or its user) wrote it."""
    lines = [line for line in preferences.splitlines()
             if not re.match(r"#?\s*%s\s*:" % re.escape(PREFERENCE), line)]
    if not lines:
        lines = ["# Configuration file for Wireshark's profile; see its Preferences."]
    lines.append("%s: %s" % (PREFERENCE, preference_value(token)))
    return "\n".join(lines) + "\n"
