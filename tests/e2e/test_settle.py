"""Every page call settles: messages over the size limit are refused at once with the native
side's text, exactly at the limit they are answered while small calls made meanwhile are answered
too, and calls across document.open() and from children that a built-in page writes itself are
answered, never left pending."""

import json
import os
import unittest

from harness import MOVRA_FIXTURE_EXE, MovraTestCase

GREETED = "! You've been greeted from C++!"
# The page's message for an empty name, whose name it fills up to the limit.
EMPTY = len(json.dumps({"cmd": "greet", "args": {"name": ""}}, separators=(",", ":")))
TOO_LARGE = {"ok": False, "error": "invalid message: larger than 64 MiB"}


def ok(value):
    return {"ok": True, "value": value}


# (the page's name for the call, how it settled; "ms" is left out)
EXPECTED = [
    ("at the limit", ok("<%d characters>" % (64 * 1024 * 1024 - EMPTY + len("Hello, " + GREETED)))),
    ("small calls meanwhile", None),
    ("split inside characters", ok("exact")),
    ("one byte over", TOO_LARGE),
    ("over in UTF-8 only", TOO_LARGE),
    ("256 MiB", TOO_LARGE),
    ("1 GiB", TOO_LARGE),
    ("bytes", TOO_LARGE),
    ("raw event", TOO_LARGE),
    ("after the refusals", ok("Hello, Ada" + GREETED)),
    ("about:blank child", ok("Hello, child" + GREETED)),
    # The engine gives a srcdoc document an opaque origin ("null"), which the grant refuses.
    ("srcdoc child", {"ok": False, "error": "Command greet not allowed by ACL"}),
    ("document.open()", ok("Hello, after" + GREETED)),
    ("pending across document.open()", ok("Hello, before" + GREETED)),
    ("later in the rewritten page", ok("Hello, later" + GREETED)),
]


class SettleTest(MovraTestCase):
    def test_calls_settle(self):
        self.server.set_page("/plan.json", json.dumps({"calls": [],
                                                       "frames": ["hostile/settle.html"]}),
                             content_type="application/json")
        app = self.launch(exe=MOVRA_FIXTURE_EXE)
        report = self.server.wait_for_report({"page": "settle"}, timeout=240)
        with open(os.path.join(self.artifacts, "report.json"), "w") as f:
            json.dump(report, f, indent=1)
        self.assertNotIn("failure", report)
        results = report["results"]
        self.assertEqual(list(results), [name for name, _ in EXPECTED])
        # The message at the limit is read and answered away from the event loop: small calls made
        # while it runs are answered before it is (a loop busy with it answers them only after).
        # The bound is generous; it is not a measure of speed.
        meanwhile = results["small calls meanwhile"]
        self.assertGreaterEqual(meanwhile["answered"], 1, meanwhile)
        self.assertLess(meanwhile["slowest"], 20000, meanwhile)
        for name, expected in EXPECTED:
            if expected is None:
                continue
            with self.subTest(call=name):
                got = results[name]
                self.assertNotEqual(got, "pending")
                self.assertEqual({k: v for k, v in got.items() if k != "ms"}, expected)
        # The window still answers: it can be closed politely.
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
