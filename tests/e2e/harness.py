"""End-to-end test harness: the real program, in the real web engine, under Xvfb.

Python 3 standard library only. Needs: Xvfb, xdotool, xwininfo, xprop, ImageMagick
(/usr/bin/import, /usr/bin/convert), dbus-run-session, openssl, unshare and mount (util-linux),
and root (for the private mount namespace and for port 443 on loopback). a11y.py reads windows'
accessibility trees in a child process, which needs python3-gi, gir1.2-atspi-2.0 and, for the
program, at-spi2-core.

How a test sees the program
---------------------------
Every launch runs inside a private mount namespace in which /etc/hosts maps the chat host to a
loopback address of the test's own, and /etc/ssl/certs/ca-certificates.crt also trusts a throwaway
test CA. So the program loads its real https://<chat host>/chat.html from a local HTTPS server that
the test controls, without any change to the program or to the machine. Pages report what they see
by POSTing JSON to /report on that server. HOME and the XDG folders are inside a temporary folder
(a Profile). Xvfb, the session bus and the program die with the test process, however it ends.

The parts, each with its API in its own docstring, all importable from here:
    display.py      Display (Xvfb), MapWatch, Image, read_image; XConnection, XEvent, xlib()
    chat_server.py  ChatServer, Request, reporting_page, CHAT_PAGE, CHAT_HOST
    program.py      Movra, Profile, SessionBus, SmallDisk, descendants, process_name, status_kib,
                    cpu_seconds, MOVRA_EXE, MOVRA_FIXTURE_EXE, MOVRA_STARTUP_DRIVER
    common.py       TIMEOUT, now, wait_for (shared by the parts)
    a11y.py         windows, focus, Node: what a window shows, read through AT-SPI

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

import os
import shutil
import tempfile
import unittest

from chat_server import (CHAT_HOST, CHAT_PAGE, SYSTEM_CA_BUNDLE, ChatServer, Request,
                         reporting_page)
from common import TIMEOUT, now, wait_for
from display import CONVERT, IMPORT, Display, Image, MapWatch, read_image
from program import (IDENTIFIER, MOVRA_EXE, MOVRA_FIXTURE_EXE, MOVRA_STARTUP_DRIVER, Movra,
                     Profile, SessionBus, SmallDisk, cpu_seconds, descendants, process_name,
                     status_kib)

__all__ = [
    "ARTIFACTS", "CHAT_HOST", "CHAT_PAGE", "CONVERT", "IDENTIFIER", "IMPORT", "MOVRA_EXE",
    "MOVRA_FIXTURE_EXE", "MOVRA_STARTUP_DRIVER", "SYSTEM_CA_BUNDLE", "TIMEOUT", "ChatServer",
    "Display", "Image", "MapWatch", "Movra", "MovraTestCase", "Profile", "Request", "SessionBus",
    "SmallDisk", "cpu_seconds", "descendants", "now", "process_name", "read_image",
    "reporting_page", "status_kib", "wait_for"]

ARTIFACTS = os.environ.get("MOVRA_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "movra-e2e"))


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
