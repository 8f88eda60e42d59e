"""The headers of built-in responses, as a built-in page of the test build reads them with
fetch(): the content type and no other header, so no Content-Security-Policy.

The engine shows a page every header that the back end puts on a built-in answer (one added for a
trial, "Content-Security-Policy: object-src 'none'", was listed by this page)."""

import json
import unittest

from harness import MOVRA_FIXTURE_EXE, MovraTestCase

# Path fetched by the page -> the content type of its answer.
EXPECTED = {
    "/index.html": "text/html",
    "/headers/index.html": "text/html",
    "/fixture.js": "text/javascript",
    "/main.js": "text/javascript",
    "/styles.css": "text/css",
    "/assets/javascript.svg": "image/svg+xml",
    "/no/such/picture.png": "text/html",  # the loading page, by the fallback
}


class BuiltinHeadersTest(MovraTestCase):
    def test_only_the_content_type(self):
        self.server.set_page("/plan.json", json.dumps({"calls": [], "frames": ["headers/"]}),
                             content_type="application/json")
        self.launch(exe=MOVRA_FIXTURE_EXE)
        report = self.server.wait_for_report({"page": "headers"})
        self.assertNotIn("failure", report)
        self.assertEqual(set(report["answers"]), set(EXPECTED))
        for path, content_type in EXPECTED.items():
            with self.subTest(path):
                self.assertEqual(report["answers"][path],
                                 {"status": 200, "headers": [["content-type", content_type]],
                                  "type": content_type})


if __name__ == "__main__":
    unittest.main()
