"""The chat page's notifications on the desktop: once the user allows them in the prompt, each goes
to the desktop's notification service (a stand-in of the tests' own, on the test's own session
bus) under the program's name and icon; a click there brings the window to the front and fires
the page's `click`; a close there fires `close`, and the page's close() closes it there; a
notification with the tag of an earlier one replaces it in place; while the window is not
focused a notification marks it urgent until it is focused. Without a service the page learns
that its notification has gone and the program goes on."""

import ctypes
import json
import os
import subprocess
import threading
import unittest

from display import XConnection
from common import stop_child
from harness import CHAT_HOST, MovraTestCase, SessionBus, reporting_page, wait_for

SERVICE_EXE = os.environ.get("MOVRA_NOTIFICATION_SERVICE", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "dev", "tests", "e2e",
    "movra_notification_service"))
COVER_EXE = os.environ.get("MOVRA_DRAG_SOURCE", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "dev", "tests", "e2e", "movra_drag_source"))
PROMPT = "^https://%s wants to show notifications$" % CHAT_HOST.replace(".", r"\.")

# Asks for permission on a click; then shows and closes notifications as GET /next says,
# reporting every event of each.
NOTIFY_PAGE = reporting_page("""
const notes = {};
let events = 0;  // the order in which the page saw its notifications' events
document.addEventListener('click', async () => {
  report({asked: await Notification.requestPermission()});
});
function show(c) {
  const n = new Notification(c.title, {body: c.body, tag: c.tag});
  notes[c.key] = n;
  for (const type of ['show', 'click', 'close', 'error'])
    n.addEventListener(type, () => report({note: c.key, event: type, seq: ++events}));
}
(async () => {
  for (;;) {
    await new Promise((r) => setTimeout(r, 100));
    const answer = await fetch('/next').catch(() => null);
    const text = answer && answer.ok ? await answer.text() : '';
    if (!text) continue;
    const c = JSON.parse(text);
    if (c.op === 'show') show(c);
    else notes[c.key].close();
  }
})();
report({page: 'chat', permission: Notification.permission});
""")

X_URGENCY_HINT = 1 << 8


def cover_window(test):
    """Opens another window over the program's that takes the focus, ended after `test`; its id."""
    cover = subprocess.Popen([COVER_EXE, "100", "100", "file:///cover"],
                             env=test.display.env(), stdout=subprocess.PIPE,
                             start_new_session=True)
    test.addCleanup(lambda: (cover.kill(), cover.wait(), cover.stdout.close()))
    test.assertEqual(cover.stdout.readline().strip(), b"ready")
    wid = wait_for(lambda: test.display.find_windows("^drag source$"))[0]
    test.display.xdotool("windowfocus", "--sync", wid)
    return wid


class NotificationService:
    """The stand-in service (notification_service.c): .events(kind), .wait(kind, match),
    .click(id), .closed(id, reason)."""

    def __init__(self, bus):
        self.proc = subprocess.Popen(
            [SERVICE_EXE], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        self._lines, self._lock = [], threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait("ready")

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self._lines.append(json.loads(line))

    def events(self, kind):
        with self._lock:
            return [e for e in self._lines if e["event"] == kind]

    def wait(self, kind, match=lambda e: True):
        def found():
            if self.proc.poll() is not None:
                raise AssertionError("the notification service ended")
            return next((e for e in self.events(kind) if match(e)), None)
        return wait_for(found, what="the service's %s event" % kind)

    def command(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def click(self, nid):
        self.command("click %d" % nid)

    def closed(self, nid, reason):
        self.command("closed %d %d" % (nid, reason))

    def stop(self):
        stop_child(self.proc)


class X:
    """The few X requests these tests make of their own: WM_HINTS' urgency and the stacking."""

    def __init__(self, display):
        self.x = XConnection(display.name)
        lib = self.x.lib
        lib.XGetWMHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XGetWMHints.restype = ctypes.POINTER(ctypes.c_long)  # flags come first
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]

    def urgent(self, wid):
        hints = self.x.lib.XGetWMHints(self.x.dpy, wid)
        if not hints:
            return False
        try:
            return bool(hints[0] & X_URGENCY_HINT)
        finally:
            self.x.lib.XFree(hints)

    def stacking(self):
        """The root's children, bottom first."""
        lib, root, parent = self.x.lib, ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        lib.XQueryTree(self.x.dpy, lib.XDefaultRootWindow(self.x.dpy), ctypes.byref(root),
                       ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        try:
            return [children[i] for i in range(count.value)]
        finally:
            if children:
                lib.XFree(children)


class NotificationTest(MovraTestCase):
    chat_page = NOTIFY_PAGE

    def setUp(self):
        super().setUp()
        self.bus = SessionBus().start()
        self.addCleanup(self.bus.stop)
        self.queue = []  # what the page does next, first first
        self.server.route("/next", lambda request: (
            200, {"Content-Type": "application/json"},
            json.dumps(self.queue.pop(0)) if self.queue else ""))
        self.x = X(self.display)
        self.addCleanup(self.x.x.close)

    def start_service(self):
        service = NotificationService(self.bus)
        self.addCleanup(service.stop)
        return service

    def start(self):
        """The program, with notifications allowed in its prompt by keyboard."""
        self.app = self.launch(bus=self.bus)
        self.wid = self.app.window()
        self.server.wait_for_report({"page": "chat", "permission": "default"})
        self.display.click(600, 400)
        prompt = wait_for(lambda: self.display.find_windows(PROMPT), what="the prompt")[0]
        self.display.xdotool("windowfocus", "--sync", prompt)
        self.display.xdotool("key", "alt+a")
        self.server.wait_for_report({"asked": "granted"})

    def show(self, key, title, body="", tag=""):
        self.queue.append({"op": "show", "key": key, "title": title, "body": body, "tag": tag})

    def page_events(self, key):
        """The events of one notification, in the order the page saw them."""
        return [r["event"] for r in sorted(self.server.reports, key=lambda r: r.get("seq", 0))
                if r.get("note") == key]

    def page_got(self, key, event):
        self.server.wait_for_report({"note": key, "event": event})

    def test_shown_under_the_program_click_raises_the_window(self):
        service = self.start_service()
        self.start()
        cover_wid = cover_window(self)
        self.assertFalse(self.x.urgent(self.wid))

        self.show("a", "Ann", "fish & chips <b>now</b>")
        shown = service.wait("notify")
        self.assertEqual(
            {k: shown[k] for k in ("app_name", "app_icon", "summary", "body", "replaces_id")},
            {"app_name": "Movra", "app_icon": "com.orvane.movra", "summary": "Ann",
             # The service reads markup: the page's text reaches it as text.
             "body": "fish &amp; chips &lt;b&gt;now&lt;/b&gt;", "replaces_id": 0})
        self.assertEqual(shown["hints"].get("desktop-entry"), "com.orvane.movra")
        self.assertEqual(shown["actions"][0], "default")
        self.page_got("a", "show")
        wait_for(lambda: self.x.urgent(self.wid), what="the urgency hint")

        stacked = self.x.stacking()
        self.assertLess(stacked.index(self.wid), stacked.index(cover_wid))
        service.click(shown["id"])
        self.page_got("a", "click")
        wait_for(lambda: self.display.xdotool("getwindowfocus").strip() == str(self.wid),
                 what="the window to take the focus")
        stacked = self.x.stacking()
        self.assertGreater(stacked.index(self.wid), stacked.index(cover_wid), "raised")
        wait_for(lambda: not self.x.urgent(self.wid), what="the urgency hint to clear")
        self.assertEqual(self.page_events("a"), ["show", "click"])

    def test_close_either_way_and_replace_by_tag(self):
        service = self.start_service()
        self.start()
        self.show("a", "one", tag="chat-7")
        first = service.wait("notify", lambda e: e["summary"] == "one")
        self.page_got("a", "show")

        # The same tag: the desktop replaces the first in place, and the page's first has gone.
        self.show("b", "two", tag="chat-7")
        second = service.wait("notify", lambda e: e["summary"] == "two")
        self.assertEqual((second["replaces_id"], second["id"]), (first["id"], first["id"]))
        self.page_got("a", "close")
        self.page_got("b", "show")
        self.assertEqual(service.events("close"), [], "replaced, not closed and shown anew")

        # Closed on the desktop: the page gets `close`.
        service.closed(second["id"], 2)
        self.page_got("b", "close")

        # Closed by the page: gone from the desktop.
        self.show("c", "three")
        third = service.wait("notify", lambda e: e["summary"] == "three")
        self.page_got("c", "show")
        self.queue.append({"op": "close", "key": "c"})
        service.wait("close", lambda e: e["id"] == third["id"])
        self.page_got("c", "close")
        for key, events in (("a", ["show", "close"]), ("b", ["show", "close"]),
                            ("c", ["show", "close"])):
            self.assertEqual(self.page_events(key), events, key)

    def test_without_a_service_the_page_learns_and_the_program_goes_on(self):
        self.start()
        self.show("a", "lost", "nobody listens", "t1")
        # The page learns it failed (`error`), and the notification ends (`close`).
        self.page_got("a", "error")
        self.page_got("a", "close")
        seen = sorted((r["seq"], r["event"]) for r in self.server.reports if r.get("note") == "a")
        self.assertEqual([e for _, e in seen if e != "show"], ["error", "close"])
        self.assertIn("desktop notifications are not available", self.app.stderr)
        self.assertTrue(self.app.running())

        # A service that starts later serves the next notification.
        service = self.start_service()
        self.show("b", "found", "late")
        shown = service.wait("notify")
        self.assertEqual((shown["summary"], shown["body"]), ("found", "late"))
        self.page_got("b", "show")
        self.assertNotIn("close", self.page_events("b"))
        self.assertNotIn("error", self.page_events("b"))
        self.assertEqual(self.app.window(), self.wid)


if __name__ == "__main__":
    unittest.main()
