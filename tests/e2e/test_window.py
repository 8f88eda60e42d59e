"""The product's window: title, size, what arguments change (nothing), and how the process ends."""

import os
import unittest

from harness import MovraTestCase, wait_for

JUNK_ARGS = ["--foo", "bar", "--data-dir", None, "-v", "--", "index.html"]


class WindowTest(MovraTestCase):
    def test_window_opens_and_closes_with_status_0(self):
        elsewhere = os.path.join(self.profile.root, "elsewhere")
        junk = [elsewhere if a is None else a for a in JUNK_ARGS]
        # (arguments, how the window is ended): the arguments must change nothing.
        cases = [([], "close"), (junk, "sigterm"), (junk, "close")]
        for args, end in cases:
            with self.subTest(args=args, end=end):
                self.server.reset()
                with self.display.watch_maps() as maps:
                    app = self.launch(args=args)
                    wid = app.window()
                    self.assertEqual(self.display.window_name(wid), "Movra")
                    # No window manager: the X window is exactly the client area.
                    self.assertEqual(self.display.geometry(wid)[2:], (1200, 820))
                    chat = self.server.wait_for_request("/chat.html")
                    self.assertEqual(chat.headers.get("host"), self.server.host)
                    # The profile goes where the user's data folder is, whatever the arguments say.
                    wait_for(lambda: os.path.isfile(os.path.join(self.profile.data_dir,
                                                                 "cookies.sqlite")),
                             what="the profile in the user's data folder")
                    self.assertEqual(self.display.find_windows(), [wid])

                    if end == "close":
                        self.display.close_window(wid)
                    else:
                        app.terminate()
                    self.assertEqual(app.wait(), 0, app.stderr)
                    self.assertEqual(self.display.find_windows(), [])
                    # One top-level window was shown (the map watch sees every window shown).
                    self.assertEqual(maps.mapped(), [wid])
                self.assertFalse(os.path.exists(elsewhere))

    def test_without_a_display_it_fails_with_101(self):
        app = self.launch(display=None)
        self.assertEqual(app.wait(), 101)
        self.assertRegex(app.stderr, r"(?m)^fatal error in thread '[^']+': .*\S")
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.display.find_windows(visible=False), [])


if __name__ == "__main__":
    unittest.main()
