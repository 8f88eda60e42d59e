"""Start-up failures: each ends the process with 101 and a text on standard error; those before the
event loop starts, before any window is shown. The start-up driver runs the real start-up with one
step replaced."""

import os
import re
import unittest

from harness import MOVRA_STARTUP_DRIVER, MovraTestCase

SYSTEM_ERROR_TEXTS = {os.strerror(n) for n in range(1, 134)}


class StartupFailureTest(MovraTestCase):
    def run_failing(self, mode, **kw):
        """Runs a failure that comes before any window is made."""
        with self.display.watch_maps() as maps:
            app = self.launch(exe=MOVRA_STARTUP_DRIVER, args=[mode], **kw)
            status = app.wait()
            self.assertEqual(maps.mapped(override_redirect=True), [], "a window was shown")
        self.assertEqual(self.server.requests, [])
        return status, app.stderr

    def test_fault_while_building_the_context(self):
        status, stderr = self.run_failing("context-fault")
        self.assertEqual(status, 101)
        fault = stderr.find("context fault raised by the start-up driver")
        failed = stderr.find("the generated application context failed")
        self.assertGreaterEqual(fault, 0, stderr)
        self.assertGreater(failed, fault, stderr)

    def test_context_thread_cannot_be_created(self):
        status, stderr = self.run_failing("no-thread")
        self.assertEqual(status, 101)
        found = re.search(r"unable to create thread with 8MiB stack: (.*)", stderr)
        self.assertIsNotNone(found, stderr)
        self.assertIn(found.group(1).strip(), SYSTEM_ERROR_TEXTS)

    def test_shell_cannot_build_the_application(self):
        status, stderr = self.run_failing("build-fault")
        self.assertEqual(status, 101)
        self.assertIn("error while running application: "
                      "application build refused by the start-up driver", stderr)

    def test_shell_cannot_open_the_configured_windows(self):
        # The second of two windows labelled "main" cannot be opened: the shell fails while it
        # opens the configured windows, at the start of its event loop.
        app = self.launch(exe=MOVRA_STARTUP_DRIVER, args=["window-fault"])
        self.assertEqual(app.wait(), 101)
        self.assertIn('Failed to setup app: a window labelled "main" already exists', app.stderr)
        self.assertEqual(self.server.requests, [])

    def test_failures_without_a_standard_error_stream(self):
        for mode in ("context-fault", "no-thread", "build-fault"):
            with self.subTest(mode=mode):
                status, stderr = self.run_failing(mode, stderr=False)
                self.assertEqual(status, 101)
                self.assertNotIn("start-up driver", stderr)
                self.assertNotIn("8MiB", stderr)

        with self.subTest(mode="window-fault"):
            app = self.launch(exe=MOVRA_STARTUP_DRIVER, args=["window-fault"], stderr=False)
            self.assertEqual(app.wait(), 101)
            self.assertNotIn("Failed to setup app", app.stderr)


if __name__ == "__main__":
    unittest.main()
