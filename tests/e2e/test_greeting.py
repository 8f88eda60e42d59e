"""The greeting files (main.js, styles.css, the two logos) in their host page, a fixture page of
the test build: a name typed into the field is greeted through the page bridge, the answer is
shown as text, and submitting never reloads the page."""

import unittest

from harness import MOVRA_FIXTURE_EXE, MovraTestCase

GREETED = "! You've been greeted from C++!"


class GreetingTest(MovraTestCase):
    def click(self, window, point):
        x0, y0, _, _ = self.display.geometry(window)
        self.display.xdotool("mousemove", "--sync", x0 + point[0], y0 + point[1], "click", 1)

    def test_typed_name_is_greeted_as_text_without_reload(self):
        self.server.set_page("/plan.json", '{"calls": [], "frames": ["greeting/index.html"]}',
                             content_type="application/json")
        app = self.launch(exe=MOVRA_FIXTURE_EXE)
        page = self.server.wait_for_report(lambda r: r.get("page") == "greeting" and "at" in r)
        load, at = page["load"], page["at"]
        self.assertEqual(page["logos"], [True, True])  # both logos are served and decode
        window = app.window()

        # (what is done, the message shown after it). Enter in the field and the button submit
        # alike; markup stays literal; an empty field greets the empty name.
        name = "<b>Ada</b> & co"
        steps = [
            ("type a name with markup, press Enter", ("type", name), "Hello, " + name + GREETED),
            ("clear the field, press the button", ("clear",), "Hello, " + GREETED),
        ]
        for n, (what, action, text) in enumerate(steps, start=1):
            with self.subTest(what):
                self.click(window, at["input"])
                if action[0] == "type":
                    self.display.xdotool("type", "--delay", "20", action[1])
                    self.display.xdotool("key", "Return")
                else:
                    self.display.xdotool("key", "ctrl+a", "BackSpace")
                    self.click(window, at["button"])
                report = self.server.wait_for_report(
                    lambda r: r.get("page") == "greeting" and r.get("n") == n)
                self.assertEqual(report, {"page": "greeting", "load": load, "n": n, "text": text,
                                          "elements": 0})

        # One load of the page in all: no submission reloaded or navigated it.
        loads = {r["load"] for r in self.server.reports if r.get("page") == "greeting"}
        self.assertEqual(loads, {load})
        self.assertEqual(len([r for r in self.server.requests if r.route == "/plan.json"]), 1)


if __name__ == "__main__":
    unittest.main()
