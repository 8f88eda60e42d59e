"""The program under test: its profile, how it is started and ended, and the figures of its
process tree.

Every launch runs inside a private mount namespace in which /etc/hosts and the system CA bundle
are the chat server's (ChatServer.hosts_file and .ca_bundle):

    unshare -m --propagation private sh -c 'mount --bind HOSTS /etc/hosts;
        mount --bind BUNDLE /etc/ssl/certs/ca-certificates.crt; exec "$@"' sh PROGRAM ARGS...

runs under `dbus-run-session -- setpriv --pdeathsig KILL --` (or on a SessionBus of the test's
own), with DISPLAY set to the test's Xvfb and HOME and the XDG folders inside a Profile.

Profile()                                        the program's HOME and XDG folders
    .home, .data_home, .cache_home, .config_home, .runtime_dir
    .data_dir / .cache_dir             <XDG_DATA_HOME>/com.orvane.movra, <XDG_CACHE_HOME>/...
    Reuse one Profile for two launches to test what persists. cleanup() removes it.

Movra(exe, args=(), display=None, server=None, profile=None, env=None, stderr=True,
      log_dir=None, bus=None, disk=None)
    .start() (or use as context manager); .pid is the program's own process id
    .window(timeout) -> window id      waits for its one visible window named "Movra"
    .wait(timeout) -> exit status      0..255; 128+n when killed by signal n
    .terminate()                       SIGTERM to the program
    .close(timeout)                    WM_DELETE_WINDOW to its window, then wait -> exit status
    .stdout / .stderr                  what it wrote (dbus-daemon's own lines may be mixed in)
    .rss() -> {"movra": kib, "WebKitWebProcess": kib, "WebKitNetworkProcess": kib, "total": kib}
    .started_at, .launched_at          CLOCK_BOOTTIME of the process start and of the launch
                                       (before dbus-run-session), comparable with Request.time
    .kill()                            ends it and every process it left (also done on exit)
    stderr=False runs the program with its standard error stream closed.
    disk=SmallDisk runs it in the mount namespace that holds that disk.

SmallDisk(folder, mib)                           context manager; start() / stop()
    a tmpfs of `mib` MiB mounted on `folder` in a private mount namespace of its own, which
    outlives the program's runs. .path(p) -> the same path as the test sees it; .available()
    -> bytes free; .fill(leave=0) leaves `leave` bytes free; .free() removes what fill wrote;
    .remount("ro") mounts it again with other options.

SessionBus()                                     context manager; start() / stop(); .address

descendants(pid) -> [pid]          every process below pid
process_name(pid) -> str           the base name of its argv[0]; "" once it is gone
status_kib(pid, key) -> KiB        a memory line of /proc/PID/status (VmRSS, VmHWM, ...)
cpu_seconds(pids) -> seconds       user + system CPU time of the processes, those gone counting 0

MOVRA_EXE, MOVRA_FIXTURE_EXE, MOVRA_STARTUP_DRIVER   from the environment (CTest), else build/dev
"""

import os
import shutil
import signal
import subprocess
import tempfile

from chat_server import SYSTEM_CA_BUNDLE
from common import TIMEOUT, die_with_parent, now, wait_for

_REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_BUILD = os.path.join(_REPO, "build", "dev")
MOVRA_EXE = os.environ.get("MOVRA_EXE", os.path.join(_BUILD, "native", "movra"))
MOVRA_FIXTURE_EXE = os.environ.get(
    "MOVRA_FIXTURE_EXE", os.path.join(_BUILD, "tests", "e2e", "movra_fixture"))
MOVRA_STARTUP_DRIVER = os.environ.get(
    "MOVRA_STARTUP_DRIVER", os.path.join(_BUILD, "tests", "e2e", "movra_startup_driver"))
IDENTIFIER = "com.orvane.movra"


# ------------------------------------------------------------------------------------- Profile

class Profile:
    """HOME and the XDG folders of one user, in a temporary folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="movra-e2e-profile-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.cache_home = os.path.join(self.home, ".cache")
        self.config_home = os.path.join(self.home, ".config")
        self.runtime_dir = os.path.join(self.root, "runtime")
        for d in (self.data_home, self.cache_home, self.config_home, self.runtime_dir):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.data_dir = os.path.join(self.data_home, IDENTIFIER)
        self.cache_dir = os.path.join(self.cache_home, IDENTIFIER)

    def env(self):
        return {"HOME": self.home, "XDG_DATA_HOME": self.data_home,
                "XDG_CACHE_HOME": self.cache_home, "XDG_CONFIG_HOME": self.config_home,
                "XDG_RUNTIME_DIR": self.runtime_dir}

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


# --------------------------------------------------------------------------------------- Movra

_STRIPPED_ENV = ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "GDK_BACKEND",
                 "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "http_proxy", "https_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")

_NAMESPACE_SCRIPT = (
    'pidfile=$1 hosts=$2 bundle=$3 keep_stderr=$4; shift 4\n'
    'if [ -n "$hosts" ]; then\n'
    '  mount --bind "$hosts" /etc/hosts || exit 125\n'
    '  mount --bind "$bundle" ' + SYSTEM_CA_BUNDLE + ' || exit 125\n'
    'fi\n'
    'echo $$ > "$pidfile"\n'
    'if [ "$keep_stderr" = 1 ]; then exec "$@"; else exec "$@" 2>&-; fi\n')

_WEBKIT_PROCESSES = ("WebKitWebProcess", "WebKitNetworkProcess")


def _children():
    """Maps each process id to its children's ids."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    return children


def descendants(pid):
    """Every process below pid (children, grandchildren, ...)."""
    tree, found, todo = _children(), [], [pid]
    while todo:
        for child in tree.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_name(pid):
    """The base name of the process's argv[0]; "" once it is gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0].decode(errors="replace")
        return os.path.basename(argv0)
    except OSError:
        return ""


def status_kib(pid, key):
    """A memory line of /proc/PID/status in KiB (VmRSS, VmHWM, ...); 0 once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pids):
    """User + system CPU time of the processes, in seconds; a process that is gone counts 0."""
    ticks = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks / os.sysconf("SC_CLK_TCK")


def _rss_kib(pid):
    return status_kib(pid, "VmRSS")


def _start_time(pid):
    """The process's start, in seconds of CLOCK_BOOTTIME."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        stat = f.read()
    ticks = int(stat[stat.rindex(b")") + 2:].split()[19])
    return ticks / os.sysconf("SC_CLK_TCK")


class Movra:
    """One run of the program (or of a test build of it)."""

    def __init__(self, exe=None, args=(), display=None, server=None, profile=None, env=None,
                 stderr=True, log_dir=None, bus=None, disk=None):
        self.exe = exe or MOVRA_EXE
        self.args = [str(a) for a in args]
        self.display, self.server = display, server
        self.profile = profile
        self._own_profile = profile is None
        self.extra_env = env or {}
        self.keep_stderr = stderr
        self.log_dir = log_dir
        self.bus = bus
        self.disk = disk
        self.proc = None
        self.pid = None
        self.status = None
        self.started_at = None
        self.launched_at = None
        self._tmp = None

    def start(self):
        if not os.access(self.exe, os.X_OK):
            raise RuntimeError("program not built: " + self.exe)
        if self.profile is None:
            self.profile = Profile()
        self._tmp = tempfile.mkdtemp(prefix="movra-e2e-run-")
        log_dir = self.log_dir or self._tmp
        os.makedirs(log_dir, exist_ok=True)
        self._out_path = os.path.join(log_dir, "stdout.txt")
        self._err_path = os.path.join(log_dir, "stderr.txt")
        pidfile = os.path.join(self._tmp, "pid")

        env = {k: v for k, v in os.environ.items()
               if k not in _STRIPPED_ENV and not k.startswith("XDG_")}
        env.update(self.profile.env())
        if self.display:
            env["DISPLAY"] = self.display.name
        env.update(self.extra_env)

        hosts = self.server.hosts_file if self.server else ""
        bundle = self.server.ca_bundle if self.server else ""
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        session = [] if self.bus else ["dbus-run-session", "--"]
        disk = ["nsenter", "--mount=/proc/%d/ns/mnt" % self.disk.pid, "--"] if self.disk else []
        command = [*session, "setpriv", "--pdeathsig", "KILL", "--", *disk,
                   "unshare", "-m", "--propagation", "private",
                   "sh", "-c", _NAMESPACE_SCRIPT, "sh", pidfile, hosts, bundle,
                   "1" if self.keep_stderr else "0", self.exe, *self.args]
        with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
            self.launched_at = now()
            self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, start_new_session=True, cwd=self._tmp,
                                         preexec_fn=die_with_parent)

        def program_pid():
            if self.proc.poll() is not None:
                raise AssertionError("the program's session ended before it started (status %d): %s"
                                     % (self.proc.returncode, self.stderr))
            try:
                with open(pidfile) as f:
                    text = f.read().strip()
                return int(text) if text else None
            except (OSError, ValueError):
                return None
        try:
            self.pid = wait_for(program_pid, what="the program to start")
            self.started_at = _start_time(self.pid)
        except BaseException:
            self.kill()
            raise
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.kill()

    # --- ending

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout=TIMEOUT):
        """Waits for the program to end; returns its exit status (128+n for signal n)."""
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %.0f s" % timeout) from None
        return self.status

    def terminate(self):
        os.kill(self.pid, signal.SIGTERM)

    def close(self, timeout=TIMEOUT):
        """Closes its window politely and waits for the exit status."""
        self.display.close_window(self.window())
        return self.wait(timeout)

    def kill(self):
        """Ends the program and everything it started, and removes its temporary files."""
        if self.proc is not None:
            group = self.proc.pid
            pids = descendants(group)
            if self.proc.poll() is None:
                # A polite end first, so that the engine's processes go with it.
                if self.pid:
                    try:
                        os.kill(self.pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    pass
            for pid in pids + descendants(group):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                os.killpg(group, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
        if self._tmp:
            if self.log_dir is None:
                # Keep what the program wrote readable after its temporary folder is gone.
                self._stdout_text, self._stderr_text = self._read(self._out_path), self._read(
                    self._err_path)
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None
        if self._own_profile and self.profile:
            self.profile.cleanup()

    # --- observation

    @staticmethod
    def _read(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    @property
    def stdout(self):
        if self._tmp is None and hasattr(self, "_stdout_text"):
            return self._stdout_text
        return self._read(self._out_path) if hasattr(self, "_out_path") else ""

    @property
    def stderr(self):
        if self._tmp is None and hasattr(self, "_stderr_text"):
            return self._stderr_text
        return self._read(self._err_path) if hasattr(self, "_err_path") else ""

    def window(self, timeout=TIMEOUT):
        """Its one visible window named "Movra"."""
        def found():
            if not self.running():
                raise AssertionError("the program ended (status %s) before showing its window: %s"
                                     % (self.proc.returncode, self.stderr))
            return self.display.find_windows()
        windows = wait_for(found, timeout, what="the Movra window")
        if len(windows) != 1:
            raise AssertionError("expected one Movra window, found %d" % len(windows))
        return windows[0]

    def rss(self):
        """Resident memory in KiB of the program and of the engine's processes."""
        figures = {"movra": _rss_kib(self.pid)}
        for name in _WEBKIT_PROCESSES:
            figures[name] = 0
        for pid in descendants(self.pid):
            name = process_name(pid)
            if name in _WEBKIT_PROCESSES:
                figures[name] += _rss_kib(pid)
        figures["total"] = sum(figures.values())
        return figures


class _HeldProcess:
    """A helper process a test holds while it runs (start() sets .proc with a stdout pipe);
    stop() ends it, also as a context manager."""
    proc = None

    def _end(self):
        self.proc.terminate()

    def stop(self):
        if self.proc:
            if self.proc.poll() is None:
                self._end()
                self.proc.wait()
            self.proc.stdout.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SessionBus(_HeldProcess):
    """A session bus of its own, for programs that must meet on one bus."""

    def __init__(self):
        self.proc = None
        self.address = None

    def start(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=die_with_parent)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not report its address")
        return self


class SmallDisk(_HeldProcess):
    """A small tmpfs on `folder`, seen by the programs started with disk=this one and by the test
    (through /proc/PID/root of the process that holds its mount namespace)."""

    _HOLD = 'mount -t tmpfs -o size="$2"m,mode=0755 tmpfs "$1" || exit 125; echo ready; ' \
            'exec sleep 1000000'

    def __init__(self, folder, mib):
        self.folder, self.mib = os.path.abspath(folder), mib
        self.proc = None
        self.pid = None

    def start(self):
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", self._HOLD, "sh",
             self.folder, str(self.mib)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True,
            preexec_fn=die_with_parent)
        if self.proc.stdout.readline().strip() != b"ready":
            self.stop()
            raise RuntimeError("cannot mount a tmpfs on " + self.folder)
        self.pid = self.proc.pid
        return self

    def _end(self):
        self.proc.kill()  # its sleep holds the mount namespace; nothing to save

    def path(self, p):
        return "/proc/%d/root%s" % (self.pid, os.path.abspath(p))

    def available(self):
        st = os.statvfs(self.path(self.folder))
        return st.f_bavail * st.f_frsize

    def fill(self, leave=0):
        """Fills the disk, then gives `leave` bytes back."""
        filler = self.path(os.path.join(self.folder, ".filler"))
        with open(filler, "ab", buffering=0) as f:
            for chunk in (1 << 20, 4096, 1):
                try:
                    while f.write(b"\0" * chunk):
                        pass
                except OSError:
                    pass
            size = f.seek(0, os.SEEK_END)
        os.truncate(filler, max(0, size - leave))

    def remount(self, options):
        """Mounts the disk again with `options` ("ro", "rw", "size=64m", ...)."""
        subprocess.run(["nsenter", "--mount=/proc/%d/ns/mnt" % self.pid, "--", "mount", "-o",
                        "remount," + options, self.folder], check=True)

    def free(self):
        try:
            os.remove(self.path(os.path.join(self.folder, ".filler")))
        except FileNotFoundError:
            pass
