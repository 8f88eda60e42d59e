"""A short hostile-page soak (the five-minute one is bench/hostile_soak.py): for 40 s a remote
page framed in a built-in page calls invoke in a loop with valid, refused and malformed messages,
opens, writes into and closes frames and sends them to built-in-looking addresses. The program
stays up, the built-in page's calls are all answered, and the remote page's calls all settle."""

import unittest

import soak
from harness import MOVRA_FIXTURE_EXE, MovraTestCase

SECONDS = 40


class SoakTest(MovraTestCase):
    def test_hostile_page(self):
        figures = soak.run(self.server, lambda: self.launch(exe=MOVRA_FIXTURE_EXE), SECONDS)
        builtin, hostile = figures["builtin"], figures["hostile"]
        self.assertNotIn("failure", builtin)
        # Every call answered (one not settled after 5 s counts as wrong), all through the run.
        self.assertGreater(builtin["calls"], SECONDS // 4, builtin)
        self.assertEqual(builtin["answered"], builtin["calls"], builtin)
        # The remote page's loops ended, so every call of theirs settled; all were refused.
        counts = hostile["counts"]
        self.assertEqual(counts["answered"], 0, counts)
        self.assertGreater(counts["refused"], 100, counts)
        self.assertGreater(counts["frames"], 20, counts)
        self.assertTrue(figures["app"].running())


if __name__ == "__main__":
    unittest.main()
