"""Page calls through the real page bridge: from a built-in page (test build with the fixture
pages), from a remote frame inside it, and from the remote chat page."""

import json
import unittest

from harness import MOVRA_FIXTURE_EXE, MovraTestCase, reporting_page

GREETED = "! You've been greeted from C++!"
HEAD = "invalid args `name` for command `greet`: "
NAME = (' leading and trailing "quotes" \\ back\nslash <b>markup</b> '
        '\u00e9\u00df \u65e5\u672c \U0001F600 ')


def ok(value):
    return {"ok": True, "value": value}


def refused(error):
    return {"ok": False, "error": error}


# (call as the fixture page makes it, what the page gets back)
BUILTIN_CALLS = [
    ({"cmd": "greet", "args": {"name": "Ada"}}, ok("Hello, Ada" + GREETED)),
    ({"cmd": "foo"}, refused("Command foo not found")),
    ({"cmd": "greet", "args": {"name": ""}}, ok("Hello, " + GREETED)),
    ({"cmd": "greet", "args": {"name": NAME}}, ok("Hello, " + NAME + GREETED)),
    ({"cmd": "greet", "args": {"name": "Ada", "extra": [1, 2]}}, ok("Hello, Ada" + GREETED)),
    ({"cmd": "greet"}, refused(HEAD + "command greet missing required key name")),
    ({"cmd": "greet", "args": {"Name": "Ada"}},
     refused(HEAD + "command greet missing required key name")),
    ({"cmd": "greet", "args": {"name": 5}},
     refused(HEAD + "invalid type: integer `5`, expected a borrowed string")),
    ({"cmd": "greet", "args": {"name": None}},
     refused(HEAD + "invalid type: null, expected a borrowed string")),
    ({"cmd": "greet", "bytes": [1, 2, 3]},
     refused(HEAD + "command greet expected a value for key name "
             "but the IPC call used a bytes payload")),
    ({"cmd": "Greet", "args": {"name": "Ada"}}, refused("Command Greet not found")),
    ({"cmd": "greet ", "args": {"name": "Ada"}}, refused("Command greet  not found")),
]

# A remote page calls the program's command and one it does not have.
REMOTE_CALLS = """
const invoke = window.__MOVRA__.core.invoke;
const outcome = (p) => p.then((value) => ({ok: true, value}), (error) => ({ok: false, error}));
(async () => report({
  page: %r, origin: location.origin, framed: window.top !== window,
  results: [await outcome(invoke('greet', {name: 'Ada'})), await outcome(invoke('foo')),
            await outcome(invoke('plugin:window|title')),
            await outcome(invoke('plugin:opener|open_url', {url: 'https://example.com/'}))]}))();
"""
REMOTE_REFUSALS = [refused("Command greet not allowed by ACL"),
                   refused("Command foo not allowed by ACL"),
                   refused("Command plugin:window|title not allowed by ACL"),
                   refused("Command plugin:opener|open_url not allowed by ACL")]


class BridgeTest(MovraTestCase):
    def plan(self, calls=(), frames=()):
        plan = {"calls": list(calls), "frames": list(frames)}
        self.server.set_page("/plan.json", json.dumps(plan), content_type="application/json")

    def test_builtin_page_calls(self):
        self.plan(calls=[call for call, _ in BUILTIN_CALLS])
        self.launch(exe=MOVRA_FIXTURE_EXE)
        report = self.server.wait_for_report({"page": "builtin"})
        self.assertEqual(report.get("origin"), "app://localhost", report)
        for (call, expected), got in zip(BUILTIN_CALLS, report["results"]):
            with self.subTest(call=call):
                self.assertEqual(got, expected)
        self.assertEqual(len(report["results"]), len(BUILTIN_CALLS))

    def test_remote_frame_in_builtin_page_is_refused(self):
        frame = self.server.origin + "/frame.html"
        self.server.set_page("/frame.html", reporting_page(REMOTE_CALLS % "frame"))
        self.plan(frames=[frame])
        self.launch(exe=MOVRA_FIXTURE_EXE)
        self.assertEqual(self.server.wait_for_report({"page": "builtin"})["results"], [])
        report = self.server.wait_for_report({"page": "frame"})
        self.assertEqual((report["origin"], report["framed"]), (self.server.origin, True))
        self.assertEqual(report["results"], REMOTE_REFUSALS)

    def test_remote_chat_page_is_refused(self):
        self.server.set_page("/chat.html", reporting_page(REMOTE_CALLS % "chat"))
        self.launch()
        report = self.server.wait_for_report({"page": "chat"})
        self.assertEqual((report["origin"], report["framed"]), (self.server.origin, False))
        self.assertEqual(report["results"], REMOTE_REFUSALS)


if __name__ == "__main__":
    unittest.main()
