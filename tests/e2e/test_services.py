"""The shell's page services in the real engine, called from built-in pages of the test build:
window queries, application facts, refusals by the grant, and an event's round trip from the
native side back to the page."""

import json
import unittest

from harness import MOVRA_FIXTURE_EXE, MovraTestCase

EVENTS_PAGE = "services/events.html"


def ok(value):
    return {"ok": True, "value": value}


def failed(error):
    return {"ok": False, "error": error}


# (call as the fixture start page makes it, what the page gets back)
CALLS = [
    ({"cmd": "plugin:window|title"}, ok("Movra")),
    ({"cmd": "plugin:window|inner_size"}, ok({"width": 1200, "height": 820})),
    ({"cmd": "plugin:window|scale_factor"}, ok(1)),
    ({"cmd": "plugin:window|is_visible"}, ok(True)),
    ({"cmd": "plugin:window|get_all_windows"}, ok(["main"])),
    ({"cmd": "plugin:window|title", "args": {"label": "other"}}, failed('window "other" not found')),
    ({"cmd": "plugin:webview|get_all_webviews"}, ok([{"label": "main", "windowLabel": "main"}])),
    ({"cmd": "plugin:webview|webview_size"}, ok({"width": 1200, "height": 820})),
    ({"cmd": "plugin:app|name"}, ok("Movra")),
    ({"cmd": "plugin:app|version"}, ok("0.1.0")),
    ({"cmd": "plugin:app|identifier"}, ok("com.orvane.movra")),
    ({"cmd": "plugin:path|join", "args": {"paths": ["/a", "b/../c"]}}, ok("/a/c")),
    ({"cmd": "plugin:resources|close", "args": {"rid": 7}}, failed("resource id 7 is invalid")),
    ({"cmd": "plugin:window|set_title", "args": {"title": "x"}},
     failed("Command plugin:window|set_title not allowed by ACL")),
    ({"cmd": "plugin:opener|open_path", "args": {"path": "/"}},
     failed("Command plugin:opener|open_path not allowed by ACL")),
    ({"cmd": "plugin:menu|new"}, failed("Command plugin:menu|new not found")),
]


class ServicesTest(MovraTestCase):
    def plan(self, calls=(), frames=()):
        self.server.set_page("/plan.json", json.dumps({"calls": list(calls), "frames": list(frames)}),
                             content_type="application/json")

    def test_builtin_page_calls(self):
        self.plan(calls=[call for call, _ in CALLS])
        app = self.launch(exe=MOVRA_FIXTURE_EXE)
        report = self.server.wait_for_report({"page": "builtin"})
        self.assertNotIn("failure", report)
        self.assertEqual(len(report["results"]), len(CALLS))
        for (call, expected), got in zip(CALLS, report["results"]):
            with self.subTest(call=call):
                self.assertEqual(got, expected)
        # set_title was refused before it reached the window.
        self.assertEqual(self.display.window_name(app.window()), "Movra")

    def test_event_round_trip(self):
        self.plan(frames=[EVENTS_PAGE])
        self.launch(exe=MOVRA_FIXTURE_EXE)
        report = self.server.wait_for_report({"page": "events"})
        self.assertNotIn("failure", report)
        listener = [{"id": report["id"], "handler": report["handler"]}]
        self.assertEqual(report["pushes"], [
            {"kind": "event", "event": "e2e/ping", "listeners": listener,
             "payload": {"n": 1, "text": "h\u00e9llo <b>\"quoted\"</b>"}},
            {"kind": "event", "event": "e2e/ping", "listeners": listener, "payload": 2},
        ])
        helper = self.server.wait_for_report({"page": "events-helper"})
        self.assertEqual(helper["got"], [["e2e/helper", {"n": 1}], ["e2e/helper", 2]])
        # once(): the event emitted in the same turn reaches it, the one after does not.
        self.assertEqual(self.server.wait_for_report({"page": "events-once"}),
                         {"page": "events-once", "got": [1]})
        # The listener the page left behind ended with it: the next page is pushed nothing.
        self.assertEqual(self.server.wait_for_report({"page": "events-next"}),
                         {"page": "events-next", "pushes": []})


if __name__ == "__main__":
    unittest.main()
