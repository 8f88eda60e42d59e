"""The loading page: what it shows while the chat page is on its way, and how it hands over."""

import colorsys
import unittest

from frames import FrameWatch
from harness import MOVRA_STARTUP_DRIVER, MovraTestCase, reporting_page, wait_for

# #e8c45a at 85 % opacity over black.
GOLD = tuple(round(c * 0.85) for c in (0xE8, 0xC4, 0x5A))
LIT = 24  # a pixel brighter than this in any channel belongs to the text
CHAT_BLUE = "other:2040c0"


def kinds_before(frames, kind):
    """The kinds of picture the window showed before the first of kind, each once, in order."""
    seen = []
    for _, k in frames.frames():
        if k == kind:
            return seen
        if k not in seen:
            seen.append(k)
    raise AssertionError("no %s frame; frames: %s" % (kind, frames.frames()))


def lit_pixels(image):
    return [(x, y, image.pixel(x, y)) for y in range(image.height) for x in range(image.width)
            if max(image.pixel(x, y)) > LIT]


def hue_degrees(rgb):
    return colorsys.rgb_to_hsv(*(c / 255 for c in rgb))[0] * 360


class LoadingPageTest(MovraTestCase):
    def painted_loading_page(self, app, name):
        """Waits until the window shows a settled page with black corners and some text, and
        returns that picture of the window with its lit pixels."""
        x, y, width, height = self.display.geometry(app.window())
        shots = []

        def settled():
            shot = self.display.screenshot().crop(x, y, width, height)
            shots.append(shot)
            corners = [shot.pixel(0, 0), shot.pixel(width - 1, height - 1)]
            return (len(shots) > 1 and shot.rgb == shots[-2].rgb and corners == [(0, 0, 0)] * 2
                    and lit_pixels(shot))
        try:
            lit = wait_for(settled, interval=0.1, what="the loading page to be painted")
        finally:
            if shots:
                shots[-1].save_png("%s/%s.png" % (self.artifacts, name))
        return shots[-1], lit

    def assert_gold_line_centred_on_black(self, window, lit):
        xs, ys = [p[0] for p in lit], [p[1] for p in lit]
        left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
        # One line of 15 px text: about 125 px wide and 14 px high.
        self.assertTrue(60 < right - left < 200 and 8 < bottom - top < 24,
                        "text box %r" % ((left, top, right, bottom),))
        self.assertAlmostEqual((left + right) / 2, window.width / 2, delta=3)
        self.assertAlmostEqual((top + bottom) / 2, window.height / 2, delta=3)

        # Gold: the glyphs' fully covered pixels have the colour, the edges its darker shades.
        brightest = max((p[2] for p in lit), key=sum)
        for got, want in zip(brightest, GOLD):
            self.assertAlmostEqual(got, want, delta=10, msg="brightest %r" % (brightest,))
        bright = [p[2] for p in lit if max(p[2]) >= 80]
        golden = [rgb for rgb in bright if abs(hue_degrees(rgb) - hue_degrees(GOLD)) <= 8]
        self.assertGreaterEqual(len(golden), 0.95 * len(bright))

        # Black everywhere else (a faint antialiasing fringe may reach a pixel or two further).
        stray = [(px, py) for py in range(window.height) for px in range(window.width)
                 if not (left - 2 <= px <= right + 2 and top - 2 <= py <= bottom + 2)
                 and window.pixel(px, py) != (0, 0, 0)]
        self.assertEqual(stray[:10], [])

    def test_every_start_paints_the_loading_page_first(self):
        # With the chat page held back: each start shows the gold line centred on black, and
        # nothing but black before it.
        for start in range(8):
            with self.subTest(start=start), FrameWatch(self.display.name) as frames:
                self.server.reset()
                self.server.hold("/chat.html")
                app = self.launch()
                self.server.wait_for_request("/chat.html")
                frames.wait_for("loading")
                self.assertEqual(kinds_before(frames, "loading"), ["black"])
                window, lit = self.painted_loading_page(app, "loading%d" % start)
                self.assert_gold_line_centred_on_black(window, lit)
            app.kill()

        # With a chat server that answers at once (a blue chat page): the first picture that is
        # not black is the loading page, then the chat page; never the toolkit's grey or white.
        self.server.set_page("/chat.html", reporting_page(
            "", head="<style>html, body { background: #2040c0; }</style>"))
        for start in range(4):
            with self.subTest(fast_start=start), FrameWatch(self.display.name) as frames:
                self.server.reset()
                app = self.launch()
                frames.wait_for(CHAT_BLUE)
                self.assertEqual(kinds_before(frames, CHAT_BLUE), ["black", "loading"])
            app.kill()

    def test_hand_off_leaves_no_history_entry(self):
        self.server.hold("/chat.html")
        self.launch()
        self.server.wait_for_request("/chat.html")
        self.server.release("/chat.html")
        report = self.server.wait_for_report({"page": "chat"})
        self.assertEqual(report["href"], self.server.origin + "/chat.html")
        # The chat page is asked for once.
        self.assertEqual(len(self.server.requests_for("/chat.html")), 1)
        # Both ways of leaving the loading page replace its history entry.
        self.assertEqual(report["history"], 1)

    def test_without_scripts_the_refresh_hands_over(self):
        self.server.set_page("/chat.html", reporting_page("", head='<img src="/seen.gif">'))
        self.server.set_page("/seen.gif", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
                             content_type="image/gif")
        app = self.launch(exe=MOVRA_STARTUP_DRIVER, args=["noscript"])
        app.window()
        self.server.wait_for_request("/chat.html")
        # The chat page itself is shown: its image is requested from it.
        image = self.server.wait_for_request("/seen.gif")
        self.assertEqual(image.headers.get("referer"), self.server.origin + "/chat.html")
        self.assertEqual(self.server.reports, [])


if __name__ == "__main__":
    unittest.main()
