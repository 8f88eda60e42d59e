"""The main window's place at the next start (preferences.json "window"): its position and size,
and whether it was maximised, where a maximised window keeps the size it is restored to; a place
on a monitor that is no longer there is pulled onto the screen; fullscreen is never kept. Without
a window manager the X window is the client area, so positions compare exactly, and the test
plays the window manager where one maximises (evilwm cannot: it takes a window maximised both
ways for fullscreen); evilwm grants the page's fullscreen."""

import ctypes
import json
import subprocess
import unittest

from common import die_with_parent, run
from display import XConnection
from harness import MOVRA_FIXTURE_EXE, Display, wait_for
from test_settings import SettingsCase

_PROP_MODE_REPLACE = 0


def place(x, y, width, height, maximized=False):
    return {"x": x, "y": y, "width": width, "height": height, "maximized": maximized}


class WindowPlaceTest(SettingsCase):
    def property(self, name, wid):
        out = run(["xprop", "-id", str(wid), name], env=self.display.env(),
                  check=False).stdout.decode()
        return "" if "not found" in out else out

    def maximized(self, wid):
        state = self.property("_NET_WM_STATE", wid)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def play_window_manager(self, wid, geometry, maximized):
        """Does to the window what a window manager does as it maximises or restores it, in the
        order evilwm does it, in one go: the window gets its new geometry, then its
        _NET_WM_STATE says whether it is maximised."""
        x = XConnection(self.display.name)
        try:
            lib = x.lib
            lib.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
            lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                            ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_void_p, ctypes.c_int]
            atom = lambda name: lib.XInternAtom(x.dpy, name, 0)
            lib.XMoveResizeWindow(x.dpy, wid, *geometry)
            states = (ctypes.c_ulong * 2)(atom(b"_NET_WM_STATE_MAXIMIZED_VERT"),
                                          atom(b"_NET_WM_STATE_MAXIMIZED_HORZ"))
            lib.XChangeProperty(x.dpy, wid, atom(b"_NET_WM_STATE"), atom(b"ATOM"), 32,
                                _PROP_MODE_REPLACE, states, 2 if maximized else 0)
            lib.XSync(x.dpy, 0)
        finally:
            x.close()

    def start_window_manager(self):
        # Its default font is not among Xvfb's own; "fixed" is.
        wm = subprocess.Popen(["evilwm", "-fn", "fixed"], env=self.display.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=die_with_parent)
        self.addCleanup(wm.wait)
        self.addCleanup(wm.kill)
        wait_for(lambda: wm.poll() is not None or "window id" in run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.display.env(),
            check=False).stdout.decode(), what="the window manager")
        self.assertIsNone(wm.poll(), "evilwm ended")

    def managed(self, wid):
        wait_for(lambda: "Normal" in self.property("WM_STATE", wid),
                 what="the window manager to manage the window")

    def test_position_and_size_and_a_place_off_the_screen(self):
        app = self.launch()
        main = app.window()
        self.display.xdotool("windowmove", main, 300, 200)
        self.display.xdotool("windowsize", main, 900, 700)
        wait_for(lambda: self.display.geometry(main) == (300, 200, 900, 700),
                 what="the window at its new place")
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.preferences()["window"], place(300, 200, 900, 700))

        # Restored; then left partly off the screen's bottom right.
        app = self.launch()
        main = app.window()
        self.assertEqual(self.display.geometry(main), (300, 200, 900, 700))
        self.display.xdotool("windowmove", main, 1500, 800)
        wait_for(lambda: self.display.geometry(main)[:2] == (1500, 800),
                 what="the window at its new place")
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.preferences()["window"], place(1500, 800, 900, 700))

        # A smaller screen: the window comes onto it whole, at its size.
        small = Display(1024, 768).start()
        self.addCleanup(small.stop)
        app = self.launch(display=small)
        x, y, width, height = small.geometry(app.window())
        self.assertEqual((width, height), (900, 700))
        self.assertTrue(0 <= x <= 1024 - 900 and 0 <= y <= 768 - 700, (x, y))

    def test_maximised_kept_with_the_size_it_is_restored_to(self):
        # No window manager: the test plays one.
        app = self.launch()
        main = app.window()
        self.display.xdotool("windowmove", main, 300, 200)
        self.display.xdotool("windowsize", main, 900, 700)
        wait_for(lambda: self.display.geometry(main) == (300, 200, 900, 700),
                 what="the window at its new place")
        self.play_window_manager(main, (0, 0, 1920, 1080), maximized=True)
        wait_for(lambda: self.display.geometry(main) == (0, 0, 1920, 1080),
                 what="the window over the screen")
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.preferences()["window"], place(300, 200, 900, 700, maximized=True))

        # Asked maximised at the next start, at the place it is restored to; restored there.
        app = self.launch()
        main = app.window()
        wait_for(lambda: self.maximized(main), what="the window to ask to be maximised")
        self.assertEqual(self.display.geometry(main), (300, 200, 900, 700))
        self.play_window_manager(main, (320, 220, 900, 700), maximized=False)
        wait_for(lambda: self.display.geometry(main) == (320, 220, 900, 700),
                 what="the window restored")
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.preferences()["window"], place(320, 220, 900, 700))

    def test_fullscreen_is_not_kept(self):
        # Closed while its page is fullscreen, the window leaves fullscreen first: the program
        # ends with 0 and keeps the window's normal place.
        self.start_window_manager()
        self.write_preferences('{"window": %s}' % json.dumps(place(100, 100, 800, 600)))
        self.server.set_page("/plan.json", '{"calls": [], "frames": ["keys/fullscreen.html"]}',
                             content_type="application/json")
        for run_number in range(2):
            app = self.launch(exe=MOVRA_FIXTURE_EXE)
            main = app.window()
            self.managed(main)
            self.assertEqual(self.display.geometry(main)[2:], (800, 600))
            self.assertNotIn("FULLSCREEN", self.property("_NET_WM_STATE", main))
            ready = self.server.wait_for_report({"page": "fullscreen", "ready": True})
            x, y = self.display.geometry(main)[:2]
            self.display.click(x + ready["button"][0], y + ready["button"][1])
            self.server.wait_for_report({"page": "fullscreen", "n": 1})
            wait_for(lambda: self.display.geometry(main) == (0, 0, 1920, 1080),
                     what="the window to cover the screen")
            if run_number == 0:
                self.assertEqual(app.close(), 0, app.stderr)
            else:
                app.terminate()
                self.assertEqual(app.wait(), 0, app.stderr)
            kept = self.preferences()["window"]
            self.assertEqual((kept["width"], kept["height"], kept["maximized"]),
                             (800, 600, False))
            self.server.reset()


if __name__ == "__main__":
    unittest.main()
