"""Link-click forwarding in the real engine: which clicks reach the desktop's default handler.

The test's profile has a recording default handler for https: a desktop entry whose program
appends its argument to a file, registered in mimeapps.list. On a built-in page (test build,
fixture page opener/links.html) forwarded clicks open the address through it and the window stays;
other clicks are left to the engine. On the remote chat page nothing is opened."""

import json
import os
import time
import unittest

from harness import MOVRA_FIXTURE_EXE, MovraTestCase, reporting_page, wait_for

# How long a click that must open nothing is given to open something anyway.
QUIET = 1.5

# Relative to the fixture start page, so of the built-in origin.
LINKS_PAGE = "opener/links.html"

# The remote chat page with the same kind of link, reporting as the fixture page does.
REMOTE_LINKS = """
const load = Math.random();
let n = 0;
window.addEventListener('click', (e) =>
  report({page: 'remote', load, n: ++n, prevented: e.defaultPrevented}));
window.addEventListener('load', () => {
  const r = document.getElementById('blank').getBoundingClientRect();
  report({page: 'remote', load, links: {blank: [Math.round(r.left + r.width / 2),
                                               Math.round(r.top + r.height / 2)]}});
});
"""
REMOTE_HEAD = ("<style>a{display:block;width:360px;height:48px;margin:12px;background:#ddd}</style>")


def remote_chat_page(origin):
    link = '<a id="blank" href="%s/opened/remote" target="_blank">new-window link</a>' % origin
    return reporting_page(REMOTE_LINKS, head=REMOTE_HEAD).replace("<body>", "<body>" + link, 1)


class OpenerTest(MovraTestCase):
    def setUp(self):
        super().setUp()
        self.opened = os.path.join(self.profile.root, "opened.txt")
        self.install_recording_handler()

    def install_recording_handler(self):
        """The profile's default https handler records each address it is asked to open."""
        script = os.path.join(self.profile.root, "record-url")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened)
        os.chmod(script, 0o755)
        applications = os.path.join(self.profile.data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "movra-e2e-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n" % script)
        defaults = ("[Default Applications]\nx-scheme-handler/https=movra-e2e-recorder.desktop\n"
                    "x-scheme-handler/http=movra-e2e-recorder.desktop\n")
        for folder in (self.profile.config_home, applications):
            with open(os.path.join(folder, "mimeapps.list"), "w") as f:
                f.write(defaults)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def click(self, window, point, button=1, keys=()):
        x0, y0, _, _ = self.display.geometry(window)
        args = ["mousemove", "--sync", x0 + point[0], y0 + point[1]]
        for key in keys:
            args += ["keydown", key]
        args += ["click", button]
        for key in reversed(keys):
            args += ["keyup", key]
        self.display.xdotool(*args)

    def opened_requests(self):
        return [r.path for r in self.server.requests if r.route.startswith("/opened/")]

    def test_builtin_page_forwards_new_window_and_modified_clicks(self):
        origin = self.server.origin
        self.server.set_page("/plan.json", '{"calls": [], "frames": ["%s"]}' % LINKS_PAGE,
                             content_type="application/json")
        self.server.set_page("/opened/plain", reporting_page("report({page: 'navigated'});"))
        app = self.launch(exe=MOVRA_FIXTURE_EXE)
        page = self.server.wait_for_report(lambda r: r.get("page") == "links" and "links" in r)
        load, links = page["load"], page["links"]
        # Pointer clicks here never carry Meta (xdotool's "meta" is Shift+Alt on this keymap, and
        # Super or Hyper reach the page as no modifier): the page tried a Meta-click itself.
        self.assertEqual(page["metaClick"], {"meta": True, "prevented": False})
        window = app.window()
        maps = self.display.watch_maps()
        self.addCleanup(maps.close)

        # (what, link, button, keys, the address the handler gets or None, what the page sees)
        cases = [
            ("new-window link", "blank", 1, (), origin + "/opened/blank?q=1#top", {}),
            ("Ctrl-click on an ordinary link", "plain", 1, ("ctrl",), origin + "/opened/plain",
             {"ctrl": True}),
            ("Shift-click on an ordinary link", "plain", 1, ("shift",), origin + "/opened/plain",
             {"shift": True}),
            ("link inside a shadow tree", "shadow", 1, (), origin + "/opened/shadow", {}),
            ("middle button", "blank", 2, (), None, {"type": "auxclick", "button": 1}),
            ("Alt held", "blank", 1, ("alt",), None, {"alt": True}),
            ("file: address", "file", 1, (), None, {}),
        ]
        expected_urls = []
        for n, (what, link, button, keys, url, seen) in enumerate(cases, start=1):
            with self.subTest(what):
                self.click(window, links[link], button, keys)
                report = self.server.wait_for_report(
                    lambda r: r.get("page") == "links" and r.get("n") == n)
                want = {"load": load, "type": "click", "button": 0, "ctrl": False,
                        "shift": False, "alt": False, "meta": False, "prevented": url is not None}
                want.update(seen)
                self.assertEqual({k: report[k] for k in want}, want)
                if url is not None:
                    expected_urls.append(url)
                    wait_for(lambda: len(self.opened_urls()) >= len(expected_urls),
                             what="the handler to be started for " + url)
                else:
                    time.sleep(QUIET)
                self.assertEqual(self.opened_urls(), expected_urls)

        # The window stayed on its page and opened no other window; the handler did the opening.
        self.assertEqual(self.opened_requests(), [])
        self.assertEqual(maps.mapped(), [])
        self.assertEqual(app.window(), window)

        # A plain click on an ordinary link is the engine's: the window navigates.
        self.click(window, links["plain"])
        self.server.wait_for_report({"page": "navigated"})
        self.assertEqual(self.opened_urls(), expected_urls)

    def test_calls_made_together_are_answered_each_as_it_ends(self):
        """Calls that a built-in page makes in one turn travel to the native side together. The
        opener's answer comes later, from the event loop: it does not hold the others back, and
        each call still gets its own answer."""
        url = self.server.origin + "/opened/together"
        greet = lambda name: {"cmd": "greet", "args": {"name": name}}
        calls = [greet("A"), {"cmd": "plugin:opener|open_url", "args": {"url": url}}, greet("B"),
                 {"cmd": "plugin:window|title"}, greet("C")]
        self.server.set_page("/plan.json", json.dumps({"calls": calls, "together": True}),
                             content_type="application/json")
        self.launch(exe=MOVRA_FIXTURE_EXE)
        report = self.server.wait_for_report({"page": "builtin"})
        self.assertNotIn("failure", report)
        greeted = lambda name: {"ok": True, "value": "Hello, %s! You've been greeted from C++!" % name}
        self.assertEqual(report["results"], [greeted("A"), {"ok": True, "value": None}, greeted("B"),
                                             {"ok": True, "value": "Movra"}, greeted("C")])
        self.assertEqual(report["settled"][-1], 1)
        self.assertEqual(sorted(report["settled"]), [0, 1, 2, 3, 4])
        wait_for(lambda: self.opened_urls() == [url], what="the handler to be started")

    def test_remote_chat_page_opens_nothing(self):
        self.server.set_page("/chat.html", remote_chat_page(self.server.origin))
        app = self.launch()
        page = self.server.wait_for_report(lambda r: r.get("page") == "remote" and "links" in r)
        window = app.window()
        self.click(window, page["links"]["blank"])
        report = self.server.wait_for_report(lambda r: r.get("page") == "remote" and r.get("n") == 1)
        # The script took the click (so the engine opens nothing either); the call was refused.
        self.assertEqual(report, {"page": "remote", "load": page["load"], "n": 1, "prevented": True})
        time.sleep(QUIET)
        self.assertEqual(self.opened_urls(), [])
        self.assertEqual(self.opened_requests(), [])
        self.assertEqual([r for r in self.server.reports if "links" in r], [page])


if __name__ == "__main__":
    unittest.main()
