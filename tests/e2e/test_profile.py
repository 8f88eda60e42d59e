"""The web profile: what the chat page stores survives a restart of the program."""

import os
import secrets
import unittest

from harness import MovraTestCase, reporting_page, wait_for

# Reports the cookie and the local-storage item that it finds, then stores its own token in both.
STORING_PAGE = """
const token = %r;
(async () => {
  await report({page: 'chat', phase: 'read', cookie: document.cookie,
                storage: localStorage.getItem('movra_e2e')});
  document.cookie = 'movra_e2e=' + token + '; max-age=86400; path=/; secure; samesite=lax';
  localStorage.setItem('movra_e2e', token);
  await report({page: 'chat', phase: 'written', cookie: document.cookie,
                storage: localStorage.getItem('movra_e2e')});
})();
"""


def stored(cookie, storage):
    return {"page": "chat", "phase": "read", "cookie": cookie, "storage": storage}


class ProfileTest(MovraTestCase):
    def run_once(self, token):
        """One run: the page reads, then stores token. Returns (the program, what it read)."""
        self.server.reset()
        self.server.set_page("/chat.html", reporting_page(STORING_PAGE % token))
        app = self.launch()
        found = self.server.wait_for_report({"phase": "read"})
        self.assertEqual(self.server.wait_for_report({"phase": "written"}),
                         {"page": "chat", "phase": "written", "cookie": "movra_e2e=" + token,
                          "storage": token})
        return app, found

    def in_local_storage_files(self, token):
        needles = (token.encode(), token.encode("utf-16-le"))
        for folder, _, files in os.walk(os.path.join(self.profile.data_dir, "localstorage")):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                if any(n in data for n in needles):
                    return True
        return False

    def test_cookies_and_local_storage_survive_a_restart(self):
        first, second = secrets.token_hex(8), secrets.token_hex(8)
        app, found = self.run_once(first)
        self.assertEqual(found, stored("", None))
        wait_for(lambda: self.in_local_storage_files(first),
                 what="the stored token to reach the profile's local storage")
        self.assertEqual(app.close(), 0, app.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.profile.data_dir, "cookies.sqlite")))
        self.assertTrue(os.path.isdir(self.profile.cache_dir))

        app, found = self.run_once(second)
        self.assertEqual(found, stored("movra_e2e=" + first, first))
        # The cookie also goes out with the request for the chat page itself.
        self.assertIn("movra_e2e=" + first,
                      self.server.wait_for_request("/chat.html").headers.get("cookie", ""))
        self.assertEqual(app.close(), 0, app.stderr)

    # Bug: local storage written shortly (under about a second) before the window is closed is
    # lost; the process ends before the web engine has written it to the profile. Cookies survive.
    @unittest.expectedFailure
    def test_storage_written_just_before_closing_survives(self):
        # Three rounds, each closing the window as soon as the page has stored its token, so that
        # a lucky ordering cannot hide the loss.
        tokens = [secrets.token_hex(8) for _ in range(4)]
        previous = None
        for token in tokens:
            app, found = self.run_once(token)
            if previous:
                self.assertEqual(found, stored("movra_e2e=" + previous, previous))
            self.assertEqual(app.close(), 0, app.stderr)
            previous = token


if __name__ == "__main__":
    unittest.main()
