"""End-to-end test harness: the real program, in the real web engine, under Xvfb.

Python 3 standard library only. Needs: Xvfb, xdotool, xwininfo, ImageMagick (/usr/bin/import,
/usr/bin/convert), dbus-run-session, openssl, unshare and mount (util-linux), and root (for the
private mount namespace and for port 443 on loopback).

How a test sees the program
---------------------------
Every launch runs inside a private mount namespace in which /etc/hosts maps the chat host to a
loopback address of the test's own, and /etc/ssl/certs/ca-certificates.crt also trusts a throwaway
test CA. So the program loads its real https://<chat host>/chat.html from a local HTTPS server that
the test controls, without any change to the program or to the machine. Pages report what they see
by POSTing JSON to /report on that server.

    unshare -m --propagation private sh -c 'mount --bind HOSTS /etc/hosts;
        mount --bind BUNDLE /etc/ssl/certs/ca-certificates.crt; exec "$@"' sh PROGRAM ARGS...

runs under `dbus-run-session -- setpriv --pdeathsig KILL --`, with DISPLAY set to the test's Xvfb
and HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside a temporary
folder (a Profile). Xvfb, the session and the program die with the test process, however it ends.

API (kept stable; other test files build on it)
-----------------------------------------------
MovraTestCase(unittest.TestCase)
    setUp gives each test   self.display  (a started Display)
                            self.server   (a started ChatServer serving CHAT_PAGE at /chat.html)
                            self.profile  (a Profile)
    self.launch(exe=None, args=(), display=<self.display>, profile=<self.profile>, **kw) -> Movra
        starts the program (default: the product, MOVRA_EXE); it is ended and cleaned up after
        the test whatever happens. Pass display=None to run without DISPLAY.
    self.artifacts  folder for this test's logs and screenshots (kept after the run)
    self.screenshot(name="screen") -> Image   saves <artifacts>/<name>.png too

Display(width=1920, height=1080, depth=24)       context manager; start() / stop()
    .name                              ":N", chosen by Xvfb itself (-displayfd), no window manager
    .find_windows(name="^Movra$", visible=True) -> [window id]
    .window_name(wid) -> str           exact title (the search above is case-insensitive)
    .geometry(wid) -> (x, y, width, height)
    .screenshot(path=None) -> Image    the whole screen (also written as PNG when path is given)
    .close_window(wid)                 a polite close: a WM_DELETE_WINDOW client message, as a
                                       window manager sends it (`xdotool windowclose` is not one)
    .key(wid, *keys)                   xdotool key --window wid keys (e.g. "ctrl+plus")
    .type_text(wid, text)              xdotool type
    .click(x, y, button=1)             move the pointer to screen x, y and click
    .watch_maps() -> MapWatch          records windows mapped from now on: .mapped() -> [window id]
                                       (.mapped(override_redirect=True) also lists pop-ups)
    .xdotool(*args) -> str             anything else

Image (from Display.screenshot or read_image(path))
    .width, .height, .pixel(x, y) -> (r, g, b), .crop(x, y, w, h) -> Image, .save_png(path)

ChatServer(host=CHAT_HOST, pages=None)           context manager; start() / stop()
    host may carry a port ("name:8443"); the default is MOVRA_CHAT_HOST or movra.orvane.com
    .origin                            "https://<host>"
    .ip                                its own 127.0.0.x
    .set_page(path, body, status=200, headers=None, content_type="text/html; charset=utf-8")
    .route(path, handler)              handler(Request) -> str | bytes | (status, headers, body)
      a body may also be an iterable of bytes, sent chunk by chunk as it yields them (its
      headers then give the Content-Length)
      pages match on the path with its query first, then without it; unknown paths get 404.
      Every answer carries Access-Control-Allow-Origin: * and Cache-Control: no-store;
      OPTIONS (CORS preflight) is answered for every path; POST /report is always taken.
    .hold(path) / .release(path)       hold back answers for a path until released
    .requests -> [Request]             every request so far: .method, .path, .route (the path
                                       without query), .headers (lower-case names), .body, .time,
                                       .json()
    .reports -> [dict]                 the JSON bodies POSTed to /report
    .wait_for_request(path, method="GET", timeout=TIMEOUT, after=0) -> Request
    .wait_for_report(match=None, timeout=TIMEOUT) -> dict
        match: None (any), a dict (all its items present in the report) or a callable
    .wait_for(predicate, timeout=TIMEOUT)  predicate(server) under the server's lock
    .reset()                           forget requests and reports, release holds
    .hosts_file, .ca_bundle            the files bind-mounted into the program's namespace

Profile()                                        the program's HOME and XDG folders
    .home, .data_home, .cache_home, .config_home, .runtime_dir
    .data_dir / .cache_dir             <XDG_DATA_HOME>/com.orvane.movra, <XDG_CACHE_HOME>/...
    Reuse one Profile for two launches to test what persists. cleanup() removes it.

Movra(exe, args=(), display=None, server=None, profile=None, env=None, stderr=True,
      log_dir=None)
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

SessionBus()                                     context manager; start() / stop(); .address

Helpers
    wait_for(predicate, timeout=TIMEOUT, interval=0.05, what="...") -> the predicate's value
    reporting_page(script, title="Movra chat", head="") -> HTML whose script can call
                  report(obj) -> Promise (a POST of obj as JSON to /report on the same server)
    CHAT_PAGE     a chat page that reports {"page": "chat", "href", "history", "cookie"} on load
    now()         CLOCK_BOOTTIME in seconds, the clock of Request.time and Movra.started_at
    MOVRA_EXE, MOVRA_FIXTURE_EXE, MOVRA_STARTUP_DRIVER, CHAT_HOST   from the environment (CTest)

Test builds
    MOVRA_FIXTURE_EXE is the program with tests/fixtures/www built in instead of the product's
    pages. Its start page fetches GET /plan.json from the chat server,
        {"calls": [{"cmd": "greet", "args": {...}}, {"cmd": "foo"}, {"cmd": "x", "bytes": [1]}],
         "frames": ["https://<chat host>/frame.html"]}
    makes each call through the page bridge in order, then adds the frames, and reports
        {"page": "builtin", "origin": "app://localhost", "href": ...,
         "results": [{"ok": true, "value": ...} | {"ok": false, "error": ...}, ...]}
    (or {"page": "builtin", "failure": "..."}). MOVRA_STARTUP_DRIVER MODE runs the product's
    start-up with one step replaced: context-fault, no-thread, build-fault, noscript, product.

Every test_*.py in this folder becomes the CTest test e2e_<name>; run them with
`ctest --preset dev -R e2e`, or one file with `python3 -m unittest -v test_window` here.
"""

import ctypes
import ctypes.util
import errno
import http.server
import json
import os
import random
import re
import select
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field

TIMEOUT = 20.0

_REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_BUILD = os.path.join(_REPO, "build", "dev")
MOVRA_EXE = os.environ.get("MOVRA_EXE", os.path.join(_BUILD, "native", "movra"))
MOVRA_FIXTURE_EXE = os.environ.get(
    "MOVRA_FIXTURE_EXE", os.path.join(_BUILD, "tests", "e2e", "movra_fixture"))
MOVRA_STARTUP_DRIVER = os.environ.get(
    "MOVRA_STARTUP_DRIVER", os.path.join(_BUILD, "tests", "e2e", "movra_startup_driver"))
CHAT_HOST = os.environ.get("MOVRA_CHAT_HOST", "movra.orvane.com")
ARTIFACTS = os.environ.get("MOVRA_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "movra-e2e"))
IDENTIFIER = "com.orvane.movra"
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"


def now():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in a child before exec: it is killed when the test process goes, however it goes."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _terminate_politely(signum, frame):
    # CTest ends a test that runs too long with SIGTERM: unwind, so that every cleanup runs.
    raise SystemExit(128 + signum)


if threading.current_thread() is threading.main_thread():
    signal.signal(signal.SIGTERM, _terminate_politely)


def wait_for(predicate, timeout=TIMEOUT, interval=0.05, what=None):
    """Calls predicate until it returns something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s"
                                 % (timeout, what or getattr(predicate, "__name__", "a condition")))
        time.sleep(interval)


def _run(args, env=None, check=True, timeout=30, input=None):
    r = subprocess.run(args, env=env, input=input, capture_output=True, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], r.returncode,
                                                   r.stderr.decode(errors="replace").strip()))
    return r


# --------------------------------------------------------------------------------------- images

class Image:
    """An RGB picture, 8 bits a channel."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, x, y, width, height):
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + width) * 3]
                for r in range(height)]
        return Image(width, height, b"".join(rows))

    def to_ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb

    def save_png(self, path):
        _run([CONVERT, "ppm:-", "png:" + path], input=self.to_ppm())


def _parse_ppm(data):
    tokens, pos = [], 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        tokens.append(data[pos:end])
        pos = end
    pos += 1  # the single whitespace after maxval
    if tokens[0] != b"P6" or tokens[3] != b"255":
        raise ValueError("not an 8-bit P6 picture")
    width, height = int(tokens[1]), int(tokens[2])
    return Image(width, height, data[pos:pos + width * height * 3])


def read_image(path):
    """Reads any picture ImageMagick reads (PNG, ...)."""
    return _parse_ppm(_run([CONVERT, path, "-depth", "8", "ppm:-"]).stdout)


# ---------------------------------------------------------------------------------------- Xlib

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5)]


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessageEvent), ("xmap", _XMapEvent),
                ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_x11 = None


def _xlib():
    global _x11
    if _x11 is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        # Xlib's own handler ends the whole test process on an error such as BadWindow; this
        # one records the error code for the request that caused it (see close_window).
        lib.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler(_on_x_error)
        _x11 = lib
    return _x11


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
_x_errors = []


@_X_ERROR_HANDLER
def _on_x_error(display, event):
    _x_errors.append(event.contents.error_code)
    return 0


class _XConnection:
    def __init__(self, display_name):
        self.lib = _xlib()
        self.dpy = self.lib.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open X display " + display_name)

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None


class MapWatch:
    """Records the windows mapped on a display while it is open. Without a window manager every
    top-level window that a program shows is mapped as a child of the root window."""

    def __init__(self, display_name):
        self._x = _XConnection(display_name)
        self._mapped = []  # (window id, override-redirect)
        lib = self._x.lib
        root = lib.XDefaultRootWindow(self._x.dpy)
        lib.XSelectInput(self._x.dpy, root, _SUBSTRUCTURE_NOTIFY_MASK)
        lib.XSync(self._x.dpy, 0)

    def mapped(self, override_redirect=False):
        """Ids of the windows mapped so far. Override-redirect windows (pop-ups and the toolkit's
        helper windows, which no window manager sees) count only when asked for."""
        lib, ev = self._x.lib, _XEvent()
        lib.XSync(self._x.dpy, 0)
        while lib.XPending(self._x.dpy):
            lib.XNextEvent(self._x.dpy, ctypes.byref(ev))
            if ev.type == _MAP_NOTIFY:
                self._mapped.append((ev.xmap.window, bool(ev.xmap.override_redirect)))
        return [w for w, override in self._mapped if override_redirect or not override]

    def close(self):
        self._x.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ------------------------------------------------------------------------------------- Display

class Display:
    """A private Xvfb screen without a window manager."""

    def __init__(self, width=1920, height=1080, depth=24):
        self.size = (width, height, depth)
        self.proc = None
        self.name = None

    def start(self, timeout=TIMEOUT):
        read_fd, write_fd = os.pipe()
        width, height, depth = self.size
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                 "%dx%dx%d" % (width, height, depth), "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        finally:
            os.close(write_fd)
        data = b""
        deadline = time.monotonic() + timeout
        try:
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended before reporting its display")
                data += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_fd)
        self.name = ":" + data.decode().strip()
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("XAUTHORITY", None)
        return env

    def xdotool(self, *args, check=True):
        return _run(["xdotool", *map(str, args)], env=self.env(), check=check).stdout.decode()

    def find_windows(self, name="^Movra$", visible=True):
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def geometry(self, wid):
        out = _run(["xwininfo", "-id", str(wid)], env=self.env()).stdout.decode()
        get = lambda key: int(re.search(r"^\s*" + key + r":\s*(-?\d+)", out, re.M).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"),
                get("Width"), get("Height"))

    def screenshot(self, path=None):
        data = _run([IMPORT, "-display", self.name, "-window", "root", "-depth", "8", "ppm:-"],
                    env=self.env()).stdout
        image = _parse_ppm(data)
        if path:
            image.save_png(path)
        return image

    def close_window(self, wid):
        """Asks the window to close, as a window manager's close button does."""
        x = _XConnection(self.name)
        try:
            lib = x.lib
            ev = _XEvent()
            ev.xclient.type = _CLIENT_MESSAGE
            ev.xclient.window = wid
            ev.xclient.message_type = lib.XInternAtom(x.dpy, b"WM_PROTOCOLS", 0)
            ev.xclient.format = 32
            ev.xclient.l[0] = lib.XInternAtom(x.dpy, b"WM_DELETE_WINDOW", 0)
            ev.xclient.l[1] = 0  # CurrentTime
            _x_errors.clear()
            if not lib.XSendEvent(x.dpy, wid, 0, 0, ctypes.byref(ev)):
                raise RuntimeError("XSendEvent failed")
            lib.XSync(x.dpy, 0)
            if _x_errors:
                raise RuntimeError("closing window %#x failed: X error %d" % (wid, _x_errors[0]))
        finally:
            x.close()

    def key(self, wid, *keys):
        self.xdotool("key", "--window", wid, *keys)

    def type_text(self, wid, text):
        self.xdotool("type", "--window", wid, text)

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y, "click", button)

    def watch_maps(self):
        return MapWatch(self.name)


# ---------------------------------------------------------------------------------- ChatServer

@dataclass
class Request:
    method: str
    path: str
    headers: dict  # lower-case names
    body: bytes
    time: float = field(default_factory=now)

    @property
    def route(self):
        return self.path.split("?", 1)[0].split("#", 1)[0]

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def reporting_page(script, title="Movra chat", head=""):
    """An HTML page whose script (run at the end of the body) can call report(obj), which POSTs
    obj as JSON to /report on the page's own server and returns the fetch promise."""
    return ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>%s"
            "</head><body><p>%s</p><script>\n"
            "const report = (body) =>\n"
            "  fetch('/report', {method: 'POST', body: JSON.stringify(body)});\n"
            "%s\n</script></body></html>\n" % (title, head, title, script))


CHAT_PAGE = reporting_page(
    "window.addEventListener('load', () => report({page: 'chat', href: location.href, "
    "history: history.length, cookie: document.cookie}));")


def _matches(report, match):
    if match is None:
        return True
    if callable(match):
        return match(report)
    return isinstance(report, dict) and all(k in report and report[k] == v
                                            for k, v in match.items())


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def _serve(self):
        self.server.owner._handle(self)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = _serve


class _TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def finish_request(self, request, client_address):
        try:
            request = self.owner._tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass


class ChatServer:
    """The loopback HTTPS server that stands in for the chat server, with its TLS set-up and the
    files that the program's mount namespace uses."""

    def __init__(self, host=None, pages=None):
        host = host or CHAT_HOST
        self.hostname, _, port = host.partition(":")
        self.port = int(port) if port else 443
        self.host = host
        self.origin = "https://" + host
        self._lock = threading.Condition()
        self._pages = {}
        self._holds = {}
        self._requests = []
        self._reports = []
        self._server = None
        self._thread = None
        self._dir = None
        self.ip = None
        for path, page in (pages or {}).items():
            self.route(path, page)

    # --- set-up

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="movra-e2e-server-")
        try:
            self._make_certificates()
            self._bind()
            self._write_hosts()
        except BaseException:
            self.stop()
            raise
        self._server.owner = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True,
                                        name="chat-server")
        self._thread.start()
        return self

    def stop(self):
        with self._lock:
            for gate in self._holds.values():
                gate.set()
            self._holds.clear()
        if self._server:
            if self._thread:
                self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _file(self, name):
        return os.path.join(self._dir, name)

    def _make_certificates(self):
        ca_key, ca_crt = self._file("ca.key"), self._file("ca.crt")
        key, csr, crt = self._file("server.key"), self._file("server.csr"), self._file("server.crt")
        ext = self._file("server.ext")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "2",
              "-subj", "/CN=Movra end-to-end test CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        _run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + self.hostname])
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=DNS:%s\n" % self.hostname)
        _run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
              "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext])
        bundle = b""
        if os.path.exists(SYSTEM_CA_BUNDLE):
            with open(SYSTEM_CA_BUNDLE, "rb") as f:
                bundle = f.read().rstrip(b"\n") + b"\n"
        with open(ca_crt, "rb") as f:
            bundle += f.read()
        self.ca_bundle = self._file("ca-bundle.crt")
        with open(self.ca_bundle, "wb") as f:
            f.write(bundle)
        self.ca_certificate = ca_crt
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(crt, key)

    def _bind(self):
        # A loopback address of this server's own, so that tests can run side by side.
        candidates = list(range(2, 255))
        random.SystemRandom().shuffle(candidates)
        for x in candidates[:64]:
            ip = "127.0.0.%d" % x
            try:
                self._server = _TLSServer((ip, self.port), _Handler)
            except OSError as e:
                if e.errno in (errno.EADDRINUSE, errno.EADDRNOTAVAIL):
                    continue
                raise
            self.ip = ip
            return
        raise RuntimeError("no free loopback address for port %d" % self.port)

    def _write_hosts(self):
        self.hosts_file = self._file("hosts")
        with open(self.hosts_file, "w") as f:
            f.write("%s\t%s\n127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                    % (self.ip, self.hostname))

    # --- content

    def route(self, path, handler):
        with self._lock:
            self._pages[path] = handler

    def set_page(self, path, body, status=200, headers=None,
                 content_type="text/html; charset=utf-8"):
        all_headers = {"Content-Type": content_type}
        all_headers.update(headers or {})
        self.route(path, (status, all_headers, body))

    def hold(self, path):
        """Holds back answers for path (requests are still recorded) until release(path)."""
        with self._lock:
            self._holds.setdefault(path, threading.Event())

    def release(self, path):
        with self._lock:
            gate = self._holds.pop(path, None)
        if gate:
            gate.set()

    def reset(self):
        with self._lock:
            self._requests.clear()
            self._reports.clear()
            holds, self._holds = self._holds, {}
        for gate in holds.values():
            gate.set()

    # --- observation

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def reports(self):
        with self._lock:
            return list(self._reports)

    def requests_for(self, path, method="GET"):
        return [r for r in self.requests
                if r.method == method and (r.route == path or r.path == path)]

    def wait_for(self, predicate, timeout=TIMEOUT, what=None):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate(self)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out after %.1f s waiting for %s; requests: %s"
                                         % (timeout, what or "a condition",
                                            [(r.method, r.path) for r in self._requests]))
                self._lock.wait(left)

    def wait_for_request(self, path, method="GET", timeout=TIMEOUT, after=0.0):
        def found(server):
            for r in server._requests:
                if (r.method == method and (r.route == path or r.path == path)
                        and r.time >= after):
                    return r
            return None
        return self.wait_for(found, timeout, what="%s %s" % (method, path))

    def wait_for_report(self, match=None, timeout=TIMEOUT):
        def found(server):
            for report in server._reports:
                if _matches(report, match):
                    return report
            return None
        try:
            return self.wait_for(found, timeout, what="a report matching %r" % (match,))
        except AssertionError as e:
            raise AssertionError("%s; reports so far: %s" % (e, self.reports)) from None

    # --- serving

    def _handle(self, h):
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        request = Request(h.command, h.path, {k.lower(): v for k, v in h.headers.items()}, body)
        with self._lock:
            self._requests.append(request)
            if request.method == "POST" and request.route == "/report":
                try:
                    self._reports.append(request.json())
                except ValueError:
                    self._reports.append({"unparsable": body.decode("utf-8", "replace")})
            gate = self._holds.get(request.route) or self._holds.get(request.path)
            handler = self._pages.get(request.path, self._pages.get(request.route))
            self._lock.notify_all()
        if gate:
            gate.wait(120)

        if request.method == "OPTIONS":
            status, headers, payload = 204, {
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                "Access-Control-Allow-Headers":
                    h.headers.get("Access-Control-Request-Headers") or "*",
                "Access-Control-Max-Age": "600"}, b""
        elif request.method == "POST" and request.route == "/report" and handler is None:
            status, headers, payload = 204, {}, b""
        elif handler is None:
            status, headers, payload = 404, {"Content-Type": "text/plain"}, b"not found\n"
        else:
            status, headers, payload = self._answer(handler, request)

        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        headers = dict(headers)
        headers.setdefault("Access-Control-Allow-Origin", "*")
        headers.setdefault("Cache-Control", "no-store")
        streamed = not isinstance(payload, (bytes, bytearray))
        if not streamed:
            headers["Content-Length"] = str(len(payload))
        try:
            h.send_response(status)
            for name, value in headers.items():
                h.send_header(name, value)
            h.end_headers()
            if request.method != "HEAD":
                for chunk in (payload if streamed else [payload]):
                    h.wfile.write(chunk)
                    h.wfile.flush()
            h.wfile.flush()
        except OSError:
            h.close_connection = True

    @staticmethod
    def _answer(handler, request):
        value = handler(request) if callable(handler) else handler
        if isinstance(value, tuple):
            return value
        return 200, {"Content-Type": "text/html; charset=utf-8"}, value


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


def _process_name(pid):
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
                 stderr=True, log_dir=None, bus=None):
        self.exe = exe or MOVRA_EXE
        self.args = [str(a) for a in args]
        self.display, self.server = display, server
        self.profile = profile
        self._own_profile = profile is None
        self.extra_env = env or {}
        self.keep_stderr = stderr
        self.log_dir = log_dir
        self.bus = bus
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
        command = [*session, "setpriv", "--pdeathsig", "KILL", "--",
                   "unshare", "-m", "--propagation", "private",
                   "sh", "-c", _NAMESPACE_SCRIPT, "sh", pidfile, hosts, bundle,
                   "1" if self.keep_stderr else "0", self.exe, *self.args]
        with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
            self.launched_at = now()
            self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, start_new_session=True, cwd=self._tmp,
                                         preexec_fn=_die_with_parent)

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
            name = _process_name(pid)
            if name in _WEBKIT_PROCESSES:
                figures[name] += _rss_kib(pid)
        figures["total"] = sum(figures.values())
        return figures


class SessionBus:
    """A session bus of its own, for programs that must meet on one bus."""

    def __init__(self):
        self.proc = None
        self.address = None

    def start(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_die_with_parent)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not report its address")
        return self

    def stop(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.terminate()
                self.proc.wait()
            self.proc.stdout.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# ----------------------------------------------------------------------------- MovraTestCase

class MovraTestCase(unittest.TestCase):
    """A test with its own Xvfb, chat server and profile, all cleaned up afterwards."""

    chat_page = CHAT_PAGE

    def setUp(self):
        self.artifacts = os.path.join(ARTIFACTS, self.id())
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts, exist_ok=True)
        self.display = Display().start()
        self.addCleanup(self.display.stop)
        self.server = ChatServer().start()
        self.addCleanup(self.server.stop)
        self.server.set_page("/chat.html", self.chat_page)
        self.profile = Profile()
        self.addCleanup(self.profile.cleanup)
        self._launches = 0

    def launch(self, exe=None, args=(), display=..., profile=None, server=..., **kw):
        """Starts the program; it is ended after the test (its output stays in artifacts)."""
        self._launches += 1
        app = Movra(exe=exe, args=args,
                    display=self.display if display is ... else display,
                    server=self.server if server is ... else server,
                    profile=profile or self.profile,
                    log_dir=os.path.join(self.artifacts, "run%d" % self._launches), **kw)
        app.start()
        self.addCleanup(app.kill)
        return app

    def screenshot(self, name="screen"):
        return self.display.screenshot(os.path.join(self.artifacts, name + ".png"))
