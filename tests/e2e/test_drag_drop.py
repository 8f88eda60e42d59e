"""Files dragged onto the window, in the real engine, from an XDND drag source of the tests' own
(movra_drag_source, driven with xdotool).

The shell reports a drag to the listeners of built-in pages as "movra://drag-enter" (paths,
position), "movra://drag-over" (position), then "movra://drag-drop" (paths, position) or
"movra://drag-leave"; positions in the web view's physical pixels, paths absolute. It only
watches: the engine's own drop still reaches the page's drop handler with the file. A remote page
cannot listen (the grant refuses it), and the test shows that no event message reaches it at all:
it watches the bridge's raw push channel in its document, and sees nothing while the same drop
reaches its own drop handler. With drag and drop off in the window record (a test build) nothing
is reported."""

import json
import os
import subprocess
import threading
import time
import unittest
import urllib.parse

from harness import (MOVRA_EXE, MOVRA_FIXTURE_EXE, Display, MovraTestCase, reporting_page,
                     wait_for)

_BUILD = os.path.dirname(MOVRA_FIXTURE_EXE)
NO_DRAG_DROP_EXE = os.environ.get("MOVRA_FIXTURE_NO_DRAG_DROP_EXE",
                                  os.path.join(_BUILD, "movra_fixture_no_drag_drop"))
DRAG_SOURCE = os.environ.get("MOVRA_DRAG_SOURCE", os.path.join(_BUILD, "movra_drag_source"))

DROP_PAGE = "dnd/drop.html"
EVENTS = ["movra://drag-enter", "movra://drag-over", "movra://drag-drop", "movra://drag-leave"]
# A screen that holds the window at scale 2 (2400 x 1640) and, right of it, the drag source.
SCREEN = (3000, 1800)
SOURCE_AT = (2600, 100)
# How long a drag that must report nothing (more) is given to report something anyway.
QUIET = 1.5

# The remote chat page: it tries to listen, watches the bridge's raw push channel and takes drops.
REMOTE_PAGE = reporting_page("""
const pushes = [];
document.addEventListener('__movra_push', (e) => pushes.push(String(e.detail)));
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  const types = Array.from(e.dataTransfer.types);
  setTimeout(() => report({page: 'chat-drop', types, pushes}), 1500);
});
window.__MOVRA__.core.invoke('plugin:event|listen', {event: 'movra://drag-drop', handler: 1})
  .then((v) => ({ok: true, value: v}), (e) => ({ok: false, error: String(e)}))
  .then((listen) => report({page: 'chat-ready', listen}));
""", head="<style>html,body{margin:0;width:100%;height:100%}</style>")


class DragSource:
    """The drag source program, offering `uris`; its output lines are collected."""

    def __init__(self, display, uris):
        self.lines = []
        self.proc = subprocess.Popen(
            [DRAG_SOURCE, str(SOURCE_AT[0]), str(SOURCE_AT[1]), *uris],
            env={**os.environ, "DISPLAY": display.name}, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: "ready" in self.lines, what="the drag source's window")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode().strip())

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class DragDropTest(MovraTestCase):
    def setUp(self):
        super().setUp()
        self.display.stop()
        self.display = Display(*SCREEN).start()
        self.addCleanup(self.display.stop)
        folder = os.path.join(self.profile.root, "drop me")
        os.makedirs(folder)
        self.files = [os.path.join(folder, name) for name in ("notes 1.txt", "caf\u00e9.txt")]
        for path in self.files:
            with open(path, "w") as f:
                f.write("dropped\n")
        # Two local files, and an address that is not a file (left out of the paths).
        self.uris = ["file://" + urllib.parse.quote(p) for p in self.files]
        self.uris.append(self.server.origin + "/not-a-file")
        self.apps = []
        self.source = DragSource(self.display, self.uris)
        self.addCleanup(self.source.stop)

    def drag(self, window, path, drop):
        """Drags from the source along `path` (points in the window) and releases at its end
        (drop) or back over the source. Each step waits for what the source is told: the drag
        has begun, the window has answered where it is."""
        x0, y0, _, _ = self.display.geometry(window)
        sx, sy = SOURCE_AT[0] + 100, SOURCE_AT[1] + 100
        count = self.source.lines.count
        ends, begun = count("end"), count("begin")
        self.display.xdotool("mousemove", "--sync", sx, sy, "mousedown", "1")
        # The drag begins once the pointer has moved far enough with the button held.
        self.display.xdotool("mousemove", "--sync", sx - 20, sy + 10)
        wait_for(lambda: count("begin") > begun, what="the drag to begin")
        for x, y in path:
            answers = count("status")
            self.display.xdotool("mousemove", "--sync", x0 + x, y0 + y)
            wait_for(lambda: count("status") > answers,
                     what="the window's answer at (%d, %d)" % (x, y))
        if not drop:
            self.display.xdotool("mousemove", "--sync", sx, sy)
        self.display.xdotool("mouseup", "1")
        wait_for(lambda: count("end") > ends, what="the drag to end")

    def dnd_reports(self):
        return sorted((r for r in self.server.reports if r.get("page") == "dnd" and "n" in r),
                      key=lambda r: r["n"])

    def launch_drop_page(self, exe, **kw):
        self.server.set_page("/plan.json", json.dumps({"calls": [], "frames": [DROP_PAGE]}),
                             content_type="application/json")
        app = self.launch(exe=exe, **kw)
        self.apps.append(app)
        ready = self.server.wait_for_report({"page": "dnd"})
        self.assertNotIn("failure", ready)
        return app, ready

    def test_drag_and_drop(self):
        paths = self.files  # absolute, decoded, the non-file address left out
        path = [(900, 300), (700, 420), (500, 430)]

        # (what, program, scale, chat page?, drop?) and what is reported, checked below.
        cases = [
            ("built-in page, dropped (scale 2)", MOVRA_FIXTURE_EXE, 2, False, True),
            ("built-in page, taken away again", MOVRA_FIXTURE_EXE, 1, False, False),
            ("remote chat page, dropped", MOVRA_EXE, 1, True, True),
            ("drag and drop off, dropped", NO_DRAG_DROP_EXE, 1, False, True),
        ]
        for what, exe, scale, remote, drop in cases:
            with self.subTest(what):
                self.server.reset()
                try:
                    self.one_drag(exe, scale, remote, drop, path, paths)
                finally:
                    for app in self.apps:
                        app.kill()

    def one_drag(self, exe, scale, remote, drop, path, paths):
        if remote:
            self.server.set_page("/chat.html", REMOTE_PAGE)
            app = self.launch(exe=exe)
            self.apps.append(app)
            self.assertEqual(self.server.wait_for_report({"page": "chat-ready"})["listen"],
                             {"ok": False,
                              "error": "Command plugin:event|listen not allowed by ACL"})
        else:
            app, ready = self.launch_drop_page(exe, env={"GDK_SCALE": str(scale)})
            self.assertEqual(ready["dpr"], scale)
        self.drag(app.window(), path, drop)
        # The last point in the web view, in physical pixels: its offset on the screen from the
        # window's corner, whatever the scale.
        at = {"x": path[-1][0], "y": path[-1][1]}

        if remote:
            # The drop reached its own handler; its document saw no push of any kind.
            got = self.server.wait_for_report({"page": "chat-drop"})
            self.assertIn("text/uri-list", got["types"])
            self.assertEqual(got["pushes"], [])
            return

        if drop:
            wait_for(lambda: any(r["event"] == "page-drop" for r in self.dnd_reports()),
                     what="the page's own drop")
        time.sleep(QUIET)
        events = self.dnd_reports()
        shell = [r for r in events if r["event"] in EVENTS]
        page_drops = [r for r in events if r["event"] == "page-drop"]
        if drop:
            # The engine's own drop reached the page with the drag's data, at the same point. (The
            # engine here gives a page's drop no files at all, whether or not the shell watches:
            # not asserted, see the README.)
            self.assertEqual(len(page_drops), 1, events)
            self.assertIn("text/uri-list", page_drops[0]["types"], page_drops[0])
            self.assertEqual((page_drops[0]["x"], page_drops[0]["y"]), (at["x"], at["y"]))
        else:
            self.assertEqual(page_drops, [])

        if exe == NO_DRAG_DROP_EXE:
            self.assertEqual(shell, [])
            return
        kinds = [r["event"] for r in shell]
        last = "movra://drag-drop" if drop else "movra://drag-leave"
        self.assertEqual(kinds[0], "movra://drag-enter", kinds)
        self.assertEqual(kinds[-1], last, kinds)
        self.assertEqual(kinds[1:-1], ["movra://drag-over"] * (len(kinds) - 2), kinds)
        self.assertGreaterEqual(len(kinds), 3, kinds)
        self.assertEqual(shell[0]["payload"]["paths"], paths)
        self.assertTrue(0 <= shell[0]["payload"]["position"]["x"] < 1200 * scale, shell[0])
        self.assertEqual(shell[-2]["payload"], {"position": at})
        if drop:
            self.assertEqual(shell[-1]["payload"], {"paths": paths, "position": at})
        else:
            self.assertIsNone(shell[-1]["payload"])

if __name__ == "__main__":
    unittest.main()
