"""The page bridge under a burst of calls: admitted calls from a built-in page while a remote frame
inside it sends calls that are refused and messages that are not JSON, all at once, many in
flight. Every call gets its own right answer and the program lives on to a polite close.

A reply built in a JavaScriptCore context other than the engine's own once corrupted the UI
process's heap under this load ("pas panic: deallocation did fail", status 133) within some
tens of thousands of calls."""

import unittest

import bridge_load
from harness import MOVRA_FIXTURE_EXE, MovraTestCase

CALLS = 80000  # from each side, so 160,000 in all


class BridgeSoakTest(MovraTestCase):
    def test_admitted_refused_and_malformed_calls_in_bulk(self):
        bridge_load.plan(self.server, calls=CALLS, frame_calls=CALLS, malformed=True,
                         sequential=200)
        app = self.launch(exe=MOVRA_FIXTURE_EXE)
        results = bridge_load.watch(self.server, app, timeout=240)
        for page, result in results.items():
            with self.subTest(page=page):
                self.assertEqual((result["calls"], result["wrong"], result["firstWrong"]),
                                 (CALLS, 0, None))
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
