"""The test's own X server: Xvfb without a window manager, a few X requests of our own through
Xlib (ctypes), and screenshots.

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

For X clients of a test's own: xlib() -> libX11 with the argument types set and an error handler
that records errors instead of ending the process, XConnection(display_name) -> .lib, .dpy,
.close(), and XEvent, the event union.
"""

import ctypes
import ctypes.util
import os
import re
import select
import subprocess
import time

from common import TIMEOUT, die_with_parent, run

IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"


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
        run([CONVERT, "ppm:-", "png:" + path], input=self.to_ppm())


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
    return _parse_ppm(run([CONVERT, path, "-depth", "8", "ppm:-"]).stdout)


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


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessageEvent), ("xmap", _XMapEvent),
                ("pad", ctypes.c_long * 24)]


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


_CLIENT_MESSAGE = 33
_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_x11 = None


def xlib():
    """libX11, loaded once, with the argument types of the calls made here and an error handler
    that records X errors (an X client of a test's own adds the types of its further calls)."""
    global _x11
    if _x11 is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(XEvent)]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        # Xlib's own handler ends the whole test process on an error such as BadWindow; this
        # one records the error code for the request that caused it (see close_window).
        lib.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler(_on_x_error)
        _x11 = lib
    return _x11


class XConnection:
    """One connection to an X server: .lib (see xlib()) and .dpy, until close()."""

    def __init__(self, display_name):
        self.lib = xlib()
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
        self._x = XConnection(display_name)
        self._mapped = []  # (window id, override-redirect)
        lib = self._x.lib
        root = lib.XDefaultRootWindow(self._x.dpy)
        lib.XSelectInput(self._x.dpy, root, _SUBSTRUCTURE_NOTIFY_MASK)
        lib.XSync(self._x.dpy, 0)

    def mapped(self, override_redirect=False):
        """Ids of the windows mapped so far. Override-redirect windows (pop-ups and the toolkit's
        helper windows, which no window manager sees) count only when asked for."""
        lib, ev = self._x.lib, XEvent()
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
                stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=die_with_parent)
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
        return run(["xdotool", *map(str, args)], env=self.env(), check=check).stdout.decode()

    def find_windows(self, name="^Movra$", visible=True):
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def geometry(self, wid):
        out = run(["xwininfo", "-id", str(wid)], env=self.env()).stdout.decode()
        get = lambda key: int(re.search(r"^\s*" + key + r":\s*(-?\d+)", out, re.M).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"),
                get("Width"), get("Height"))

    def screenshot(self, path=None):
        data = run([IMPORT, "-display", self.name, "-window", "root", "-depth", "8", "ppm:-"],
                    env=self.env()).stdout
        image = _parse_ppm(data)
        if path:
            image.save_png(path)
        return image

    def close_window(self, wid):
        """Asks the window to close, as a window manager's close button does."""
        x = XConnection(self.name)
        try:
            lib = x.lib
            ev = XEvent()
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
