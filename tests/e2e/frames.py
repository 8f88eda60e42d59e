"""Every picture a window shows, as the X server's DAMAGE extension reports it.

FrameWatch(display_name) starts watching at once, before the program is launched, so that not a
single frame is missed: it waits for the first top-level window of at least 100 x 100 pixels to
be mapped, and from then on reads the window's area after every change of the screen and sorts
the picture into one of a few kinds:

    "loading"   black with the loading page's gold line in the middle rows
    "black"     black and nothing else
    "grey"      the toolkit's blank light grey (a window that nothing has painted)
    "white"     white
    "other:rrggbb"  anything else, by its most common colour

.frames() -> [(time, kind)] every change of kind, time in CLOCK_BOOTTIME seconds (harness.now())
.first(kind) -> time or None;  .wait_for(kind, timeout) -> time;  .close()
"""

import collections
import ctypes
import ctypes.util
import select
import threading

import harness
from display import XConnection, XEvent, xlib

_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_Z_PIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(-1).value
_DAMAGE_REPORT_NON_EMPTY = 3
_GRID = 8  # the colour of the picture is taken from every 8th pixel of every 8th row


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("pad", ctypes.c_char * 256)]


def _libs():
    x11 = xlib()
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(_XWindowAttributes)]
    damage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
    damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
    damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
    damage.XDamageCreate.restype = ctypes.c_ulong
    damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                       ctypes.c_ulong]
    return x11, damage


def classify(data, width, height, stride):
    """The kind of a picture given as 32-bit BGRX rows."""
    def pixel(x, y):
        i = y * stride + x * 4
        return data[i + 2], data[i + 1], data[i]
    counts = collections.Counter(pixel(x, y) for y in range(0, height, _GRID)
                                 for x in range(0, width, _GRID))
    (r, g, b), _ = counts.most_common(1)[0]
    if (r, g, b) == (0, 0, 0):
        middle = height // 2
        for y in range(max(0, middle - 12), min(height, middle + 12)):
            for x in range(width):
                pr, pg, pb = pixel(x, y)
                if pr >= 100 and pr > pb + 40 and pg > pb:
                    return "loading"
        return "black"
    if (r, g, b) == (255, 255, 255):
        return "white"
    if max(r, g, b) - min(r, g, b) <= 4 and 200 <= r < 255:
        return "grey"
    return "other:%02x%02x%02x" % (r, g, b)


class FrameWatch:
    def __init__(self, display_name):
        self._x11, self._damage = _libs()
        self._conn = XConnection(display_name)
        self._lock = threading.Condition()
        self._frames = []
        self._stop = False
        dpy = self._conn.dpy
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self._damage.XDamageQueryExtension(dpy, ctypes.byref(event_base),
                                                  ctypes.byref(error_base)):
            self._conn.close()
            raise RuntimeError("the X server has no DAMAGE extension")
        self._damage_notify = event_base.value  # XDamageNotify is event 0 of the extension
        self._root = self._x11.XDefaultRootWindow(dpy)
        self._x11.XSelectInput(dpy, self._root, _SUBSTRUCTURE_NOTIFY_MASK)
        self._handle = self._damage.XDamageCreate(dpy, self._root, _DAMAGE_REPORT_NON_EMPTY)
        self._x11.XSync(dpy, 0)
        self._thread = threading.Thread(target=self._run, daemon=True, name="frame-watch")
        self._thread.start()

    def _area_of(self, window):
        attrs = _XWindowAttributes()
        if not self._x11.XGetWindowAttributes(self._conn.dpy, window, ctypes.byref(attrs)):
            return None
        if attrs.width < 100 or attrs.height < 100:
            return None
        return attrs.x, attrs.y, attrs.width, attrs.height

    def _capture(self, area):
        x, y, width, height = area
        image = self._x11.XGetImage(self._conn.dpy, self._root, x, y, width, height,
                                    _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError("expected a 32-bit screen, got %d bits" % img.bits_per_pixel)
            data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            return classify(data, img.width, img.height, img.bytes_per_line)
        finally:
            self._x11.XDestroyImage(image)

    def _record(self, kind):
        with self._lock:
            if not self._frames or self._frames[-1][1] != kind:
                self._frames.append((harness.now(), kind))
                self._lock.notify_all()

    def _run(self):
        x11, dpy, ev = self._x11, self._conn.dpy, XEvent()
        fd = x11.XConnectionNumber(dpy)
        area = None
        while not self._stop:
            if not x11.XPending(dpy):
                select.select([fd], [], [], 0.05)
                continue
            changed = False
            while x11.XPending(dpy):
                x11.XNextEvent(dpy, ctypes.byref(ev))
                if ev.type == _MAP_NOTIFY and area is None and not ev.xmap.override_redirect:
                    area = self._area_of(ev.xmap.window)
                    changed = area is not None
                elif ev.type == self._damage_notify:
                    changed = True
            if changed and area is not None:
                self._damage.XDamageSubtract(dpy, self._handle, 0, 0)
                kind = self._capture(area)
                if kind:
                    self._record(kind)
            elif changed:
                self._damage.XDamageSubtract(dpy, self._handle, 0, 0)

    def frames(self):
        with self._lock:
            return list(self._frames)

    def first(self, kind):
        for t, k in self.frames():
            if k == kind:
                return t
        return None

    def wait_for(self, kind, timeout=harness.TIMEOUT):
        def seen():
            return next((t for t, k in self._frames if k == kind), None)
        with self._lock:
            if not self._lock.wait_for(seen, timeout):
                raise AssertionError("no %s frame within %.0f s; frames: %s"
                                     % (kind, timeout, self._frames))
            return seen()

    def close(self):
        self._stop = True
        self._thread.join(5)
        self._conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
