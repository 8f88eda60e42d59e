"""The window recovers from what fails beneath its page. A killed page process: the chat page is
asked for again within 2 s and has its local storage and cookie; three kills within a minute: the
built-in error page "Movra stopped unexpectedly", which loads nothing on its own and whose Reload
button, F5 or Ctrl+R bring the chat page back (and the count starts afresh). A hung page: after
10 s the prompt "The page is not responding", answered by keyboard with Wait (it asks again 10 s
later) and then Reload (the page is loaded again); a page that recovers closes the prompt by
itself. A killed network process: the page goes on storing and fetching, and what it stored,
before and after, is there at the next start. Navigations: only http(s) addresses leave the page,
another https site among them; file:, ftp:, data: and a scheme of nobody's are refused, while a
frame still holds a data: document."""

import json
import os
import signal
import time
import unittest

import a11y
from harness import (CHAT_HOST, ChatServer, MovraTestCase, descendants, now, process_name,
                     reporting_page, wait_for)

GOLD = (0xE8, 0xC4, 0x5A)
PROMPT = "The page is not responding"
# The prompt's accessible name: a message dialog is named by its kind.
PROMPT_ALERT = "^Warning$"

# Reports each load with what the profile holds, then stores a value and a cookie of its own.
# Key h starts an endless loop; key b a loop of 16 s; key n stores, fetches and reports again.
PAGE = reporting_page(r"""
const seen = () => ({kept: localStorage.getItem('kept'), after: localStorage.getItem('after'),
                     cookie: document.cookie.split('; ').filter((c) => c).sort().join('; ')});
window.addEventListener('load', () => {
  const before = seen();
  if (!before.kept) {
    localStorage.setItem('kept', 'value-' + Date.now());
    document.cookie = 'kept=1; max-age=3600; secure; samesite=lax';
  }
  report({page: 'chat', ...before, stored: seen().kept});
});
addEventListener('keydown', async (e) => {
  if (e.key === 'h') for (;;) {}
  if (e.key === 'b') {
    const end = Date.now() + 16000;
    while (Date.now() < end) {}
    report({page: 'chat', back: true});
  }
  if (e.key === 'n') {
    localStorage.setItem('after', 'after-' + Date.now());
    document.cookie = 'after=1; max-age=3600; secure; samesite=lax';
    const echoed = await (await fetch('/echo.json')).json();
    report({page: 'chat', network: echoed.ok, ...seen()});
  }
});
""")


def web_processes(app, name="WebKitWebProcess"):
    return [p for p in descendants(app.pid) if process_name(p) == name]


def kill_all(app, name="WebKitWebProcess"):
    """SIGKILL to every engine process of that kind; the time it was sent."""
    pids = wait_for(lambda: web_processes(app, name), what=name)
    at = now()
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return at


class RecoveryTestCase(MovraTestCase):
    chat_page = PAGE

    def setUp(self):
        super().setUp()
        self.server.route("/echo.json", (200, {"Content-Type": "application/json"},
                                         json.dumps({"ok": True})))
        self.seen = 0

    def report(self, timeout=20, **fields):
        """The first report after those already taken that has `fields`."""
        def match(r):
            return all(r.get(k) == v for k, v in fields.items())
        found = self.server.wait_for(
            lambda s: next((r for r in s.reports[self.seen:] if match(r)), None), timeout,
            what="a report with %r" % (fields,))
        self.seen = self.server.reports.index(found, self.seen) + 1
        return found

    def press(self, *keys, window=None):
        self.display.xdotool("windowfocus", "--sync", window or self.wid)
        self.display.xdotool("key", "--delay", 60, *keys)

    def written(self, value):
        """Waits until the profile's files hold the local storage value (the engine writes local
        storage in batches, UTF-16)."""
        encodings = (value.encode("utf-16-le"), value.encode())
        def found():
            for folder, _, files in os.walk(self.profile.data_dir):
                for name in files:
                    try:
                        with open(os.path.join(folder, name), "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    if any(e in data for e in encodings):
                        return True
            return False
        wait_for(found, what="%r written to the profile" % value)

    def gold_rows(self):
        """The rows of the window that show gold (the loading page's colour, also faded or
        anti-aliased), and the window's middle column."""
        x, y, width, height = self.display.geometry(self.wid)
        shot = self.display.screenshot().crop(x, y, width, height)
        rows = []
        for row in range(height):
            line = shot.rgb[row * width * 3:(row + 1) * width * 3]
            for i in range(0, len(line), 3):
                r, g, b = line[i], line[i + 1], line[i + 2]
                if r > 100 and abs(g / r - GOLD[1] / GOLD[0]) < 0.08 and abs(
                        b / r - GOLD[2] / GOLD[0]) < 0.1:
                    rows.append(y + row)
                    break
        return rows, x + width // 2

    def error_page(self):
        """Waits for the error page, a line of gold text over a gold-framed button (the loading
        page has one line); the button's bottom row and the window's middle column."""
        def shown():
            rows, middle = self.gold_rows()
            return rows and rows[-1] - rows[0] > 40 and (rows[-1], middle)
        return wait_for(shown, 10, what="the error page")


class KilledPageTest(RecoveryTestCase):
    def start(self):
        self.app = self.launch()
        self.wid = self.app.window()
        first = self.report(page="chat")
        self.assertIsNone(first["kept"])
        self.written(first["stored"])
        return first["stored"]

    def kill_and_expect_reload(self, kept):
        at = kill_all(self.app)
        request = self.server.wait_for_request("/chat.html", after=at, timeout=10)
        back = self.report(page="chat")
        self.assertLess(request.time - at, 2.0, "the chat page asked for again within 2 s")
        self.assertEqual((back["kept"], back["cookie"]), (kept, "kept=1"))
        return request.time - at

    def test_a_killed_page_comes_back_at_once_with_its_storage(self):
        kept = self.start()
        delay = self.kill_and_expect_reload(kept)
        print("kill to the chat page asked for again: %.3f s" % delay)
        # Still one window, the same program.
        self.assertTrue(self.app.running())
        self.assertIn("loading the page again", self.app.stderr)

    def test_three_kills_give_the_error_page_whose_reload_brings_the_chat_back(self):
        kept = self.start()
        for how in ("click", "F5", "ctrl+r"):
            with self.subTest(reload=how):
                # Two failures load the page again; the third within a minute stops.
                self.kill_and_expect_reload(kept)
                self.kill_and_expect_reload(kept)
                at = kill_all(self.app)
                button_bottom, middle = self.error_page()
                time.sleep(3)  # time for a reload that should not come
                self.assertEqual(self.server.requests_for("/chat.html")[-1].time < at, True,
                                 "nothing loads the chat page on its own")
                self.assertIn("showing the error page", self.app.stderr)
                clicked = now()
                if how == "click":
                    self.display.xdotool("windowfocus", "--sync", self.wid)
                    self.display.click(middle, button_bottom - 8)
                else:
                    self.press(how)
                self.server.wait_for_request("/chat.html", after=clicked, timeout=10)
                back = self.report(page="chat")
                self.assertEqual(back["kept"], kept)


class HungPageTest(RecoveryTestCase):
    def start(self):
        self.app = self.launch()
        self.wid = self.app.window()
        self.report(page="chat")

    def prompt(self, timeout=30):
        found = wait_for(lambda: self.display.find_windows(PROMPT), timeout, what="the prompt")
        self.assertEqual(len(found), 1)
        return found[0]

    def focus(self, wid):
        """Gives the prompt the focus; it takes keys from then on."""
        self.display.xdotool("windowfocus", "--sync", wid)
        alert = a11y.active(self.display, PROMPT_ALERT)
        self.assertTrue(alert.find(role="label", name=PROMPT), alert)

    def answer(self, wid, key):
        self.focus(wid)
        self.display.xdotool("key", key)
        wait_for(lambda: wid not in self.display.find_windows(PROMPT), what="the prompt to go")

    def test_the_prompt_waits_then_reloads_by_keyboard(self):
        self.start()
        hung = now()
        self.press("h")
        self.press("x")  # an event the engine waits on
        wid = self.prompt()
        self.assertGreaterEqual(now() - hung, 10.0)
        # Enter and Space meant for the chat do not answer it.
        self.focus(wid)
        self.display.xdotool("key", "Return", "space")
        time.sleep(0.5)  # time for a prompt that should stay to close
        self.assertEqual(self.display.find_windows(PROMPT), [wid])
        self.answer(wid, "alt+w")
        waited = now()
        wid = self.prompt()
        self.assertGreaterEqual(now() - waited, 9.5, "asked again after another 10 s")
        requests = len(self.server.requests_for("/chat.html"))
        self.answer(wid, "alt+r")
        self.server.wait_for(lambda s: len(s.requests_for("/chat.html")) > requests, 10,
                             what="the page loaded again")
        self.report(page="chat")
        # The new page answers: its keys work.
        self.press("n")
        self.report(network=True)
        self.assertNotIn("loading the page again", self.app.stderr, "Reload is no failure")

    def test_a_page_that_recovers_closes_the_prompt(self):
        self.start()
        self.press("b")
        self.press("x")
        wid = self.prompt()
        self.report(back=True, timeout=20)
        wait_for(lambda: wid not in self.display.find_windows(PROMPT), 10,
                 what="the prompt to close by itself")
        self.assertEqual(len(self.server.requests_for("/chat.html")), 1, "nothing reloaded")


class NetworkProcessTest(RecoveryTestCase):
    def test_storage_goes_on_after_the_network_process_is_killed(self):
        app = self.launch()
        self.wid = app.window()
        kept = self.report(page="chat")["stored"]
        self.written(kept)
        killed = web_processes(app, "WebKitNetworkProcess")
        kill_all(app, "WebKitNetworkProcess")
        self.press("n")
        after = self.report(network=True)
        self.assertEqual((after["kept"], after["cookie"]), (kept, "after=1; kept=1"))
        # A new network process serves the page.
        restarted = web_processes(app, "WebKitNetworkProcess")
        self.assertTrue(restarted)
        self.assertFalse(set(restarted) & set(killed))
        self.written(after["after"])
        self.assertEqual(app.close(), 0)
        # Everything stored before and after the kill is there at the next start.
        self.server.reset()
        self.seen = 0
        again = self.launch()
        self.wid = again.window()
        seen = self.report(page="chat")
        self.assertEqual((seen["kept"], seen["after"], seen["cookie"]),
                         (kept, after["after"], "after=1; kept=1"))


# Where the chat page tries to go, on key i: whether it may.
# "stays": refused before the page goes; "returns": an about: document, which the engine decides
# nothing for, is left at once for the chat page again; "leaves": another site's page.
TARGETS = [
    ("file:///etc/hostname", "stays"),
    ("ftp://%s/file.txt" % CHAT_HOST, "stays"),
    ("movra-nobody://anything", "stays"),
    ("data:text/html,<p>data", "stays"),
    ("about:blank", "returns"),
    ("https://elsewhere.test/sign-in.html", "leaves"),
]

NAVIGATING_PAGE = reporting_page(r"""
const targets = %s;
const token = Math.random();
addEventListener('message', (e) => report({frame: String(e.data)}));
window.addEventListener('load', () => {
  // Frames may hold documents the page makes itself.
  const frame = document.createElement('iframe');
  frame.src = 'data:text/html,<script>parent.postMessage("data frame", "*")<\/script>';
  document.body.append(frame);
  report({page: 'chat', token});
});
addEventListener('keydown', (e) => {
  const i = Number(e.key);
  location.href = targets[i];
  setTimeout(() => report({stayed: i, token}), 1500);
});
""" % json.dumps([t for t, _ in TARGETS]))


class NavigationTest(RecoveryTestCase):
    chat_page = NAVIGATING_PAGE

    def test_only_web_addresses_leave_the_page(self):
        other = ChatServer(host="elsewhere.test").start()
        self.addCleanup(other.stop)
        other.set_page("/sign-in.html", reporting_page("report({page: 'sign-in'});"))
        # The program's namespace also knows the other site and trusts its certificate.
        with open(self.server.hosts_file, "a") as f:
            f.write("%s\t%s\n" % (other.ip, other.hostname))
        with open(self.server.ca_bundle, "ab") as f, open(other.ca_certificate, "rb") as ca:
            f.write(ca.read())
        app = self.launch()
        self.wid = app.window()
        token = self.report(page="chat")["token"]
        self.report(frame="data frame")
        for i, (target, outcome) in enumerate(TARGETS):
            with self.subTest(target=target):
                self.press(str(i))
                if outcome == "leaves":
                    other.wait_for_report({"page": "sign-in"})
                elif outcome == "returns":
                    token = self.report(page="chat")["token"]
                    self.report(frame="data frame")
                else:
                    self.assertEqual(self.report(stayed=i)["token"], token)
        self.assertIn("https://elsewhere.test/sign-in.html", [
            "https://elsewhere.test" + r.path for r in other.requests])


if __name__ == "__main__":
    unittest.main()
