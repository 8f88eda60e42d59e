"""Running in the background, with a stand-in tray host plugged into the engine (this build shows
no tray icon; test_settings.py has the build without one, where it is unavailable): on in the
preferences, the icon shows from the start; closing the main window hides it while its page runs
on and its place is kept; a second start on the profile shows it again, and so does the tray's
menu; the tray's Quit ends the program with 0, and so does SIGTERM."""

import os
import signal
import unittest

from harness import SessionBus, reporting_page, wait_for
from test_settings import SettingsCase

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


if __name__ == "__main__":
    unittest.main()
