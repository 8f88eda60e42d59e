"""The web profile: what the chat page stores survives a restart of the program, however the
program ends, and one profile is used by one running program at a time."""

import ctypes
import os
import secrets
import signal
import threading
import unittest

import harness
from display import XConnection
from harness import MovraTestCase, SessionBus, now, reporting_page, wait_for

# Reports the cookie and the local-storage item that it finds, then stores its own token in both.
STORING_PAGE = """
const token = %r;
(async () => {
  await report({page: 'chat', phase: 'read', cookie: document.cookie,
                storage: localStorage.getItem('movra_e2e')});
  document.cookie = 'movra_e2e=' + token + '; max-age=86400; path=/; secure; samesite=lax';
  localStorage.setItem('movra_e2e', token);
  await report({page: 'chat', phase: 'written', cookie: document.cookie,
                storage: localStorage.getItem('movra_e2e')});
})();
"""

# Reads what an earlier run stored (local storage, IndexedDB, cookie) and reports it; then stores
# a fresh value of more than 100 kB in each and, in the same task as the last write, asks the
# test server to end the program (GET /written, which ends it before it answers).
STORE_AND_END_PAGE = """
const token = %r;
const big = (t) => t + ':' + t.repeat(Math.ceil(100 * 1024 / t.length));
const described = (v) => v == null ? null : v.slice(0, v.indexOf(':')) + '/' +
    (v === big(v.slice(0, v.indexOf(':'))) ? 'whole' : 'damaged ' + v.length);
const db = () => new Promise((ok, no) => {
  const r = indexedDB.open('movra_e2e', 1);
  r.onupgradeneeded = () => r.result.createObjectStore('drafts');
  r.onsuccess = () => ok(r.result);
  r.onerror = () => no(r.error);
});
(async () => {
  const d = await db();
  const old = await new Promise((ok, no) => {
    const r = d.transaction('drafts').objectStore('drafts').get('draft');
    r.onsuccess = () => ok(r.result);
    r.onerror = () => no(r.error);
  });
  await report({page: 'chat', phase: 'read', cookie: document.cookie,
                storage: described(localStorage.getItem('movra_e2e')),
                indexeddb: described(old === undefined ? null : old)});
  const tx = d.transaction('drafts', 'readwrite');
  tx.objectStore('drafts').put(big(token), 'draft');
  tx.oncomplete = () => {
    document.cookie = 'movra_e2e=' + token + '; max-age=86400; path=/; secure; samesite=lax';
    localStorage.setItem('movra_e2e', big(token));
    fetch('/written?' + token);
  };
})();
"""

# Writes a counter into local storage every 20 ms and reports it every 100 ms; first reports
# the counter an earlier run left and whether the storage still reads back what it writes.
BURST_PAGE = """
const before = localStorage.getItem('movra_burst');
localStorage.setItem('movra_probe', 'p' + before);
report({page: 'chat', phase: 'read', counter: before === null ? null : Number(before),
        readback: localStorage.getItem('movra_probe') === 'p' + before});
let n = before === null ? 0 : Number(before);
setInterval(() => localStorage.setItem('movra_burst', String(++n)), 20);
setInterval(() => report({page: 'chat', phase: 'burst', counter: n}), 100);
"""

class Cover:
    """A plain X window over the whole screen, mapped on top of everything else."""

    def __init__(self, display_name):
        self.x = XConnection(display_name)
        lib, dpy = self.x.lib, self.x.dpy
        lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 \
            + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] \
            + [ctypes.POINTER(ctypes.c_ulong)] * 2 \
            + [ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        self.root = lib.XDefaultRootWindow(dpy)
        self.window = lib.XCreateSimpleWindow(dpy, self.root, 0, 0, 4000, 4000, 0, 0, 0)
        lib.XMapRaised(dpy, self.window)
        lib.XSync(dpy, 0)

    def stacking(self):
        """The root window's children, bottom to top."""
        lib, dpy = self.x.lib, self.x.dpy
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        lib.XSync(dpy, 0)
        lib.XQueryTree(dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        order = [children[i] for i in range(count.value)]
        if children:
            lib.XFree(children)
        return order

    def is_below(self, window):
        order = self.stacking()
        return order.index(self.window) < order.index(window)

    def close(self):
        self.x.close()


class Trial:
    """One start of the program; `ready` is set once its window is known."""

    def __init__(self):
        self.app, self.window = None, None
        self.ready = threading.Event()


def signal_quietly(pid, signum):
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass


def signal_all(app, signum):
    for pid in [app.pid] + harness.descendants(app.pid):
        signal_quietly(pid, signum)


def stored(cookie, storage):
    return {"page": "chat", "phase": "read", "cookie": cookie, "storage": storage}


class ProfileTest(MovraTestCase):
    def run_once(self, token):
        """One run: the page reads, then stores token. Returns (the program, what it read)."""
        self.server.reset()
        self.server.set_page("/chat.html", reporting_page(STORING_PAGE % token))
        app = self.launch()
        found = self.server.wait_for_report({"phase": "read"})
        self.assertEqual(self.server.wait_for_report({"phase": "written"}),
                         {"page": "chat", "phase": "written", "cookie": "movra_e2e=" + token,
                          "storage": token})
        return app, found

    def in_local_storage_files(self, token):
        needles = (token.encode(), token.encode("utf-16-le"))
        for folder, _, files in os.walk(os.path.join(self.profile.data_dir, "localstorage")):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                if any(n in data for n in needles):
                    return True
        return False

    def test_cookies_and_local_storage_survive_a_restart(self):
        first, second = secrets.token_hex(8), secrets.token_hex(8)
        app, found = self.run_once(first)
        self.assertEqual(found, stored("", None))
        wait_for(lambda: self.in_local_storage_files(first),
                 what="the stored token to reach the profile's local storage")
        self.assertEqual(app.close(), 0, app.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.profile.data_dir, "cookies.sqlite")))
        self.assertTrue(os.path.isdir(self.profile.cache_dir))

        app, found = self.run_once(second)
        self.assertEqual(found, stored("movra_e2e=" + first, first))
        # The cookie also goes out with the request for the chat page itself.
        self.assertIn("movra_e2e=" + first,
                      self.server.wait_for_request("/chat.html").headers.get("cookie", ""))
        self.assertEqual(app.close(), 0, app.stderr)

    def test_what_was_stored_as_the_program_ends_survives(self):
        # Each trial ends the program in the same task as its page's last write of a fresh value;
        # the next start must find that value whole. The close button and SIGTERM take turns for
        # a block of 20; then the other ways a session ends. Each row: how the trial ends the
        # program, and what it says on stderr.
        trials = ["close button", "SIGTERM"] * 10 + [
            "SIGINT", "SIGTERM to every process", "X server gone", "session bus gone",
            "hung web process"]
        ends = {
            "close button": (lambda t: t.app.display.close_window(t.window), None),
            "SIGTERM": (lambda t: os.kill(t.app.pid, signal.SIGTERM), None),
            "SIGINT": (lambda t: os.kill(t.app.pid, signal.SIGINT), None),
            # As a session's end sends it to every process of the session, the engine's included.
            "SIGTERM to every process": (lambda t: signal_all(t.app, signal.SIGTERM), None),
            "X server gone": (lambda t: t.app.display.stop(),
                              "the connection to the display was lost"),
            "session bus gone": (lambda t: t.app.bus.stop(), "the session bus is gone"),
            # The page's process stops answering: the wait for it is bounded.
            "hung web process": (self.hang_and_close, "the web engine did not end within 5 s"),
        }
        previous = None
        for index, how in enumerate(trials + [None]):
            token = secrets.token_hex(8)
            self.server.reset()
            self.server.set_page("/chat.html", reporting_page(STORE_AND_END_PAGE % token))
            # The page's last write can come before its window is known here: the route that ends
            # this trial's program is in place before it starts, and waits for the window.
            trial = Trial()
            end, said = ends[how] if how else (None, None)

            def written(request, end=end, trial=trial):
                if end and trial.ready.wait(harness.TIMEOUT):
                    end(trial)
                return 204, {}, b""
            self.server.route("/written", written)
            trial.app = self.start_for(how)
            if how:
                trial.window = trial.app.window()
            trial.ready.set()
            found = self.server.wait_for_report({"phase": "read"})
            want = previous and previous[0] + "/whole"
            with self.subTest(trial=index, ended_by=previous and previous[1]):
                self.assertEqual(
                    (found["cookie"], found["storage"], found["indexeddb"]),
                    ("movra_e2e=" + previous[0] if previous else "", want, want))
            if how is None:
                break
            with self.subTest(trial=index + 1, ending=how):
                status = trial.app.wait(30)
                stderr = trial.app.stderr
                self.assertEqual(status, 0, "%s: %s" % (how, stderr))
                if said:
                    self.assertIn("movra: " + said, stderr)
                else:
                    self.assertNotIn("may not have been saved", stderr)
            previous = (token, how)

    def start_for(self, how):
        """Starts the program for a trial; a display or bus that the trial ends is its own."""
        if how == "X server gone":
            display = harness.Display().start()
            self.addCleanup(display.stop)
            return self.launch(display=display)
        if how == "session bus gone":
            bus = SessionBus().start()
            self.addCleanup(bus.stop)
            return self.launch(bus=bus)
        return self.launch()

    def hang_and_close(self, trial):
        for pid in harness.descendants(trial.app.pid):
            if harness.process_name(pid) == "WebKitWebProcess":
                os.kill(pid, signal.SIGSTOP)
                # Ended after the test: once the program is gone it is nobody's child.
                self.addCleanup(signal_quietly, pid, signal.SIGKILL)
        trial.app.display.close_window(trial.window)

    def test_a_hard_kill_during_a_burst_of_writes_loses_at_most_the_last_second(self):
        self.server.set_page("/chat.html", reporting_page(BURST_PAGE))
        app = self.launch()
        self.assertEqual(self.server.wait_for_report({"phase": "read"})["counter"], None)
        self.server.wait_for_report(lambda r: (r.get("counter") or 0) >= 100)  # 2 s of writes
        killed_at = now()
        os.kill(app.pid, signal.SIGKILL)
        # The page reports a counter as soon as it has written it: each counter that reached the
        # server more than a second before the kill was written more than a second before it.
        settled = [r.json()["counter"] for r in self.server.requests_for("/report", "POST")
                   if r.time <= killed_at - 1.0 and r.json().get("phase") == "burst"]
        self.assertEqual(app.wait(), 128 + signal.SIGKILL)
        app.kill()  # and whatever it left behind

        self.server.reset()
        self.launch()
        found = self.server.wait_for_report({"phase": "read"})
        self.assertIsNotNone(found["counter"])
        self.assertGreaterEqual(found["counter"], max(settled))
        self.assertTrue(found["readback"], found)

    def test_one_program_per_profile(self):
        bus = SessionBus().start()
        self.addCleanup(bus.stop)
        token = secrets.token_hex(8)
        self.server.set_page("/chat.html", reporting_page(STORING_PAGE % token))

        # Two programs started at once on one profile: one runs, the other ends with status 0.
        pair = [self.launch(bus=bus), self.launch(bus=bus)]
        ended = wait_for(lambda: [app for app in pair if not app.running()],
                         what="one of the two programs to end")
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].wait(), 0, ended[0].stderr)
        running = pair[1] if ended[0] is pair[0] else pair[0]
        self.server.wait_for_report({"phase": "written"})
        window = running.window()
        self.assertEqual(len(self.server.requests_for("/chat.html")), 1)

        # A later start brings the running window to the front, shows none of its own, and ends
        # with status 0.
        cover = Cover(self.display.name)
        self.addCleanup(cover.close)
        self.assertFalse(cover.is_below(window))
        third = self.launch(bus=bus)
        self.assertEqual(third.wait(), 0, third.stderr)
        wait_for(lambda: cover.is_below(window), what="the running window to come to the front")
        self.assertEqual(self.display.find_windows(), [window])

        # What the running program's page stored is all there at the next start.
        self.assertEqual(running.close(), 0, running.stderr)
        app, found = self.run_once(secrets.token_hex(8))
        self.assertEqual(found, stored("movra_e2e=" + token, token))


if __name__ == "__main__":
    unittest.main()
