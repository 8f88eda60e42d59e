"""Running in the background.

With a stand-in tray host plugged into the engine (movra_fixture_tray_host): on in the
preferences, the icon shows from the start; closing the main window hides it while its page runs
on and its place is kept; a second start on the profile shows it again, and so does the tray's
menu; the tray's Quit ends the program with 0, and so does SIGTERM.

With the product's own tray icon and a stand-in tray on the test's session bus (tray_watcher.py,
owning org.kde.StatusNotifierWatcher): one item registers; its tooltip carries the unread count;
closing hides the window, and a notification still reaches the desktop's notification service
while it is hidden; Activate shows it; the tray going away shows a hidden window; the menu's
"Quit Movra" ends the program with 0. test_settings.py has the desktop without a tray, where the
setting is unavailable and closing ends the program."""

import json
import os
import signal
import unittest

from harness import CHAT_HOST, SessionBus, reporting_page, wait_for
from test_notifications import NotificationService
from test_settings import SettingsCase
from tray_watcher import TrayWatcher

TRAY_HOST_EXE = os.environ.get("MOVRA_FIXTURE_TRAY_HOST_EXE", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "dev", "tests", "e2e",
    "movra_fixture_tray_host"))

# Reports a tick every 100 ms, numbered, while it runs.
CHAT = reporting_page("""
let tick = 0;
setInterval(() => report({tick: ++tick}), 100);
""")


class BackgroundTest(SettingsCase):
    chat_page = CHAT

    def ticks(self):
        return max([r["tick"] for r in self.server.reports if "tick" in r] or [0])

    def test_closing_hides_and_a_second_start_or_the_tray_brings_it_back(self):
        bus = SessionBus().start()
        self.addCleanup(bus.stop)
        self.write_preferences('{"background": true}')
        app = self.launch(exe=TRAY_HOST_EXE, bus=bus)
        main = app.window()
        wait_for(lambda: "tray: on" in app.stderr, what="the tray icon")

        # Closed: hidden, its page running on, its place kept.
        self.display.xdotool("windowmove", main, 200, 150)
        wait_for(lambda: self.display.geometry(main)[:2] == (200, 150), what="the window moved")
        self.display.close_window(main)
        wait_for(lambda: not self.display.find_windows(), what="the window hidden")
        self.assertTrue(app.running())
        self.stored("window", {"x": 200, "y": 150, "width": 1200, "height": 820,
                               "maximized": False})
        seen = self.ticks()
        wait_for(lambda: self.ticks() > seen + 3, what="the page to run on")

        # A second start on the profile shows it and ends.
        second = self.launch(exe=TRAY_HOST_EXE, bus=bus)
        self.assertEqual(second.wait(), 0, second.stderr)
        self.assertEqual(app.window(), main)

        # Hidden again; the tray's Quit ends the program.
        self.display.close_window(main)
        wait_for(lambda: not self.display.find_windows(), what="the window hidden")
        os.kill(app.pid, signal.SIGUSR2)
        self.assertEqual(app.wait(), 0, app.stderr)

        # The tray's menu shows it too; SIGTERM ends the program.
        app = self.launch(exe=TRAY_HOST_EXE, bus=bus)
        main = app.window()
        wait_for(lambda: "tray: on" in app.stderr, what="the tray icon")
        self.display.close_window(main)
        wait_for(lambda: not self.display.find_windows(), what="the window hidden")
        os.kill(app.pid, signal.SIGHUP)
        self.assertEqual(app.window(), main)
        app.terminate()
        self.assertEqual(app.wait(), 0, app.stderr)


# Reports a tick every 100 ms; sets its unread count and shows a notification as GET /next says.
SIGNALLING_CHAT = reporting_page("""
let tick = 0;
setInterval(() => report({tick: ++tick}), 100);
(async () => {
  for (;;) {
    await new Promise((r) => setTimeout(r, 100));
    const answer = await fetch('/next').catch(() => null);
    const text = answer && answer.ok ? await answer.text() : '';
    if (!text) continue;
    const step = JSON.parse(text);
    if (step.badge !== undefined) await navigator.setAppBadge(step.badge);
    if (step.notify) new Notification(step.notify);
    report({done: step.id});
  }
})();
""")


class TrayTest(SettingsCase):
    chat_page = SIGNALLING_CHAT

    def setUp(self):
        super().setUp()
        self.steps = []
        self.server.route("/next", lambda request: (
            200, {"Content-Type": "application/json"},
            json.dumps(self.steps.pop(0)) if self.steps else ""))
        self.bus = SessionBus().start()
        self.addCleanup(self.bus.stop)

    def step(self, **what):
        what["id"] = len(self.server.reports) + len(self.steps) + 1000
        self.steps.append(what)
        self.server.wait_for_report({"done": what["id"]})

    def hidden(self):
        wait_for(lambda: not self.display.find_windows("Movra"), what="the window hidden")

    def test_the_tray_icon_shows_hides_and_quits(self):
        tray = TrayWatcher(self.bus)
        self.addCleanup(tray.stop)
        service = NotificationService(self.bus)
        self.addCleanup(service.stop)
        os.makedirs(self.profile.data_dir, exist_ok=True)
        with open(os.path.join(self.profile.data_dir, "site-permissions.json"), "w") as f:
            json.dump({"format": 1, "sites": {"https://" + CHAT_HOST:
                                              {"notifications": "allow"}}}, f)
        self.write_preferences('{"background": true}')
        app = self.launch(bus=self.bus)
        main = app.window()
        tray.wait_event("registered")
        self.assertEqual([e["label"] for e in tray.layout()],
                         ["Show Movra", "Settings\u2026", "Quit Movra"])

        # The count reaches the tooltip.
        self.step(badge=3)
        wait_for(lambda: tray.props()["ToolTip"][2] == "Movra \u2013 3 unread",
                 what="the tooltip's count")
        self.step(badge=0)  # the window is found by its title, "Movra"
        wait_for(lambda: tray.props()["ToolTip"][2] == "Movra", what="the tooltip without one")

        # Closed: hidden, the page runs on, and its notification reaches the desktop.
        self.display.close_window(main)
        self.hidden()
        self.assertTrue(app.running())
        self.step(notify="while hidden")
        self.assertEqual(service.wait("notify")["summary"], "while hidden")

        # Activate shows it.
        self.assertIsNone(tray.activate())
        self.assertEqual(app.window(), main)

        # The tray goes away while the window is hidden: it is shown again.
        self.display.close_window(main)
        self.hidden()
        tray.host(False)
        self.assertEqual(app.window(), main)
        tray.host(True)
        wait_for(lambda: app.running() and tray.props(), what="the item shown again")

        # The menu's Quit ends the program, also while the window is hidden.
        self.display.close_window(main)
        self.hidden()
        quit_id = next(e["id"] for e in tray.layout() if e["label"] == "Quit Movra")
        self.assertIsNone(tray.click(quit_id))
        self.assertEqual(app.wait(), 0, app.stderr)


if __name__ == "__main__":
    unittest.main()
