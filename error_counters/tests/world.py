"""tshark for the error counters' tests: captures made by the program, and a home for tshark's
user with the Lua dissector in its personal Lua plugin folder and the compiled plugin in its
personal plugin folder, on this machine or in a Debian system (chroot). As root, tshark runs as
nobody, as Wireshark's users do; the home lies in the system's /tmp, where that user can read
it."""

import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time

LUA_FOLDER = os.path.join(".local", "lib", "wireshark", "plugins")  # the same in 4.0 to 4.6
HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN_SOURCE = os.path.join(HERE, "..", "plugin")
PLUGIN_FILE = "orvane_can_error_counters.so"


def capture(program, bus_lib, config, folder, name="capture", channel=0, packets=None):
    """Runs the program against the virtual bus with the scenario CONFIG (text) into
    FOLDER/NAME.pcapng, until the scenario ends the capture, or, with PACKETS, until the
    capture holds that many (a replayed recording ends in a quiet bus, not in an end); the
    capture's path."""
    config_path = os.path.join(folder, name + ".conf")
    with open(config_path, "w") as out:
        out.write(config)
    output = os.path.join(folder, name + ".pcapng")
    env = dict(os.environ, VORNSIM_CONFIG=config_path, LD_LIBRARY_PATH=bus_lib)
    program = subprocess.Popen(
        [program, "--capture", "--extcap-interface", str(channel), "--fifo", output], env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 600
        while packets is not None and program.poll() is None and time.monotonic() < deadline:
            if packets_in(output) >= packets:
                program.send_signal(signal.SIGTERM)
                break
            time.sleep(0.2)
        program.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    os.chmod(output, 0o644)
    return output


def packets_in(path):
    """The Enhanced Packet Blocks of the whole blocks written so far into the pcapng file."""
    count = 0
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except FileNotFoundError:
        return 0
    offset = 0
    while offset + 8 <= len(data):
        kind, length = struct.unpack_from("<II", data, offset)
        if length < 12 or offset + length > len(data):
            break
        count += kind == 6
        offset += length
    return count


class World:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.inside = tempfile.mkdtemp(prefix="orvane-counters-",
                                       dir=os.path.join(self.root, "tmp"))
        self.path = "/tmp/" + os.path.basename(self.inside)  # as tshark sees it
        self.home = os.path.join(self.inside, "home")
        os.makedirs(os.path.join(self.home, ".config", "wireshark"))
        self._give_to_user(self.inside)

    def install_lua(self, path, name=None):
        """Puts the Lua file PATH into the user's personal Lua plugin folder, as NAME (a path
        below the folder)."""
        target = os.path.join(self.home, LUA_FOLDER, name or os.path.basename(path))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(path, target)
        self._give_to_user(self.inside)

    def install_plugin(self, path):
        """Puts the compiled plugin PATH into the personal plugin folder of tshark's user for
        this Wireshark release (~/.local/lib/wireshark/plugins/<release>/epan); its path as
        tshark sees it."""
        folder = os.path.join(LUA_FOLDER, self.release(), "epan")
        os.makedirs(os.path.join(self.home, folder), exist_ok=True)
        shutil.copy(path, os.path.join(self.home, folder, PLUGIN_FILE))
        self._give_to_user(self.inside)
        return "/".join([self.path, "home", folder, PLUGIN_FILE])

    def build_plugin(self):
        """Builds the compiled plugin inside this system, with its compiler and its Wireshark's
        development files, as tshark's user; the file built, or None where the system has no
        Wireshark development files."""
        if self.run(["pkg-config", "--exists", "wireshark"]).returncode != 0:
            return None
        # The plugin's folder, and the project's CMake files it includes, where it finds them
        # in the source tree.
        tree = os.path.join(self.inside, "plugin-source")
        shutil.copytree(PLUGIN_SOURCE, os.path.join(tree, "error_counters", "plugin"))
        shutil.copytree(os.path.join(HERE, "..", "..", "cmake"), os.path.join(tree, "cmake"))
        self._give_to_user(self.inside)
        source = self.path + "/plugin-source/error_counters/plugin"
        build = self.path + "/plugin-build"
        result = self.run(["sh", "-c", 'cmake -S "$0" -B "$1" -DORVANE_ERROR_COUNTERS_PLUGIN=ON '
                           '-DORVANE_WERROR=ON && cmake --build "$1"', source, build], devices=True)
        if result.returncode != 0:
            raise RuntimeError("building the plugin in %s failed:\n%s%s" %
                               (self.root, result.stdout[-3000:], result.stderr[-3000:]))
        return os.path.join(self.inside, "plugin-build", PLUGIN_FILE)

    def plugin_listed(self):
        """The path of the compiled plugin that tshark loads (`tshark -G plugins`), or None."""
        for line in self.tshark(["-G", "plugins"]).stdout.splitlines():
            columns = line.split("\t")
            if columns[0].strip() == PLUGIN_FILE:
                return columns[-1].strip()
        return None

    def release(self):
        """Wireshark's major and minor version ("4.0"), which names its plugin folders."""
        return re.search(r"\b(\d+\.\d+)\.\d+", self.version()).group(1)

    def make_profile(self, name):
        """An empty profile, as Wireshark makes a new one."""
        os.makedirs(os.path.join(self.home, ".config", "wireshark", "profiles", name))
        self._give_to_user(self.inside)

    def put(self, path):
        """A copy of PATH (a file or a folder) where tshark's user reads it; its path as
        tshark sees it."""
        name = os.path.basename(path)
        target = os.path.join(self.inside, name)
        if os.path.isdir(path):
            shutil.copytree(path, target, dirs_exist_ok=True)
            self._give_to_user(target)
        elif not os.path.exists(target):
            shutil.copy(path, target)
            os.chmod(target, 0o644)
        return self.path + "/" + name

    def tshark(self, arguments):
        return self.run(["tshark"] + arguments)

    def run(self, command, devices=False):
        """COMMAND as tshark's user, with PATH and the home alone; in a Debian system with its
        own /proc and /dev where DEVICES (a compiler needs them), mounted in a namespace of
        the command's own."""
        return subprocess.run(self._command(command, devices), capture_output=True, text=True,
                              timeout=900)

    def _command(self, command, devices=False):
        prefix = ["env", "-i", "PATH=/usr/bin:/bin", "HOME=" + self.path + "/home"]
        if os.geteuid() == 0:
            prefix += ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        if self.root != "/":
            prefix = ["chroot", self.root] + prefix
            if devices:
                prefix = ["unshare", "--mount", "--fork", "--", "sh", "-c",
                          'mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && '
                          'exec "$@"', self.root] + prefix
        return prefix + command

    def cpu_seconds(self, arguments):
        """tshark's user and system time for one run with ARGUMENTS, which must succeed."""
        process = subprocess.Popen(self._command(["tshark"] + arguments),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        errors = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise RuntimeError("tshark %s: %s" % (" ".join(arguments), errors.decode()))
        return usage.ru_utime + usage.ru_stime

    def version(self):
        return self.tshark(["--version"]).stdout.splitlines()[0]

    def close(self):
        shutil.rmtree(self.inside, ignore_errors=True)

    @staticmethod
    def _give_to_user(top):
        """Everything below TOP readable by tshark's user, and that user's own (tshark writes
        its recent files into the configuration folder)."""
        subprocess.run(["chmod", "-R", "u=rwX,go=rX", top], check=True)
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "nobody:nogroup", top], check=True)


def add_arguments(parser):
    """The arguments every script here takes: the program, the bus and the systems."""
    parser.add_argument("--program", required=True)
    parser.add_argument("--bus-lib", required=True)
    parser.add_argument("--root", action="append", default=[],
                        help="/ (this machine, the default) or a Debian system")


    parser.add_argument("--plugin", metavar="FILE",
                        help="decode with this compiled plugin (built for this machine's "
                        "Wireshark; - where it was not built); in a Debian system the plugin "
                        "is built there")


def not_run(roots, plugin=None):
    """Why tshark of ROOTS, with the compiled PLUGIN where given, cannot run here, or None."""
    for root in roots:
        if root == "/":
            if plugin and not os.path.exists(plugin):
                return ("NOT RUN: the compiled plugin was not built for this machine's "
                        "Wireshark (its development files are missing)")
            continue
        if not os.path.exists(os.path.join(root, ".orvane-ready")):
            return "NOT RUN: the Debian system %s was not made" % root
        if os.geteuid() != 0:
            return "NOT RUN: tshark of another Debian system runs through chroot, as root"
    return None


def built_plugin(world, plugin):
    """The compiled plugin for WORLD's Wireshark: PLUGIN (this machine's build) on this
    machine, one built inside a Debian system there (None where it cannot be built)."""
    return plugin if world.root == "/" else world.build_plugin()


def use_plugin(world, built):
    """Puts the compiled plugin BUILT into WORLD; its path as tshark lists it, once tshark is
    seen to load it. RuntimeError where tshark does not."""
    installed = world.install_plugin(built)
    listed = world.plugin_listed()
    if listed != installed:
        raise RuntimeError("tshark loads %s, not the plugin installed for this test (%s):\n%s" %
                           (listed or "no " + PLUGIN_FILE, installed,
                            world.tshark(["-G", "plugins"]).stdout))
    return installed
