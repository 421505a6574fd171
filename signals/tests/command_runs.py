"""The tests' ways of running orvane-can-signals in-process and of giving it databases."""

import contextlib
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from orvane_can_signals.command import main  # noqa: E402

DATA = os.path.join(HERE, "data")


def run_command(*argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = main(list(argv))
    return status, out.getvalue(), err.getvalue()


def write_into(folder, *databases):
    """The command run on DATABASES with the profile FOLDER/p and the loader in
    FOLDER/plugins."""
    return run_command("--profile-folder", folder + "/p", "--plugin-folder",
                       folder + "/plugins", *databases)


def database_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write(text)
    return path


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(path, name), folder)
                  for path, _, names in os.walk(folder) for name in names)
