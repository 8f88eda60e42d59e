"""The loading page asks for nothing but the chat page: no other built-in file, no other address
of the chat server, and no call through the page bridge. The start-up driver's "watch" mode is the
product with every built-in file it serves and every bridge message it receives written to
stderr; the chat page's own call shows that the bridge messages are seen."""

import re
import time
import unittest

from harness import MOVRA_STARTUP_DRIVER, MovraTestCase, reporting_page

CHAT_CALLS = """
window.addEventListener('load', () => window.__MOVRA__.core.invoke('greet', {name: 'chat'})
  .then((value) => report({page: 'chat', value}), (error) => report({page: 'chat', error})));
"""


class QuietLoadingPageTest(MovraTestCase):
    def test_loading_page_asks_for_nothing_else(self):
        self.server.set_page("/chat.html", reporting_page(CHAT_CALLS))
        self.server.hold("/chat.html")
        app = self.launch(exe=MOVRA_STARTUP_DRIVER, args=["watch"])
        self.server.wait_for_request("/chat.html")
        time.sleep(1.0)  # time for anything else the loading page might ask for
        self.assertEqual([(r.method, r.path) for r in self.server.requests],
                         [("GET", "/chat.html")])
        served = re.findall(r"^served: (.*)$", app.stderr, re.M)
        calls = re.findall(r"^bridge message from (\S*): ", app.stderr, re.M)
        # The start-up may load the page more than once; it is the only file served.
        self.assertEqual(set(served), {"/index.html"})
        self.assertEqual(calls, [])

        # The chat page's call is seen (and refused): the watch does see bridge messages.
        self.server.release("/chat.html")
        report = self.server.wait_for_report({"page": "chat"})
        self.assertEqual(report.get("error"), "Command greet not allowed by ACL")
        calls = re.findall(r"^bridge message from (\S*): ", app.stderr, re.M)
        self.assertEqual(calls, [self.server.origin])
        self.assertEqual(set(re.findall(r"^served: (.*)$", app.stderr, re.M)), {"/index.html"})


if __name__ == "__main__":
    unittest.main()
