"""What the settings page changes of the sites: a stored permission answer taken back (Forget),
after which the open chat page's next request gets the prompt again, also for notifications,
whose answer the engine's web process keeps (and a notification it shows meanwhile is closed
unshown); and the profile's site data cleared, which signs the chat page out and loads it again,
while site-permissions.json and preferences.json stay as they were. Both driven by keyboard in
the settings window."""

import json
import os
import subprocess
import unittest

import a11y
from common import die_with_parent
from harness import CHAT_HOST, SessionBus, reporting_page, wait_for
from test_notifications import NotificationService
from test_settings import AUTOSTART, CLEAR, ZOOM, SettingsCase

ORIGIN = "https://" + CHAT_HOST
PERMISSIONS = "site-permissions.json"
PROMPT = ORIGIN + " wants to show notifications"

# "n" asks for notification permission; "s" reports what the page is told of it; "m" shows a
# notification and reports its events.
CHAT = reporting_page(r"""
const state = async () => ({
  permission: Notification.permission,
  query: (await navigator.permissions.query({name: 'notifications'})).state,
});
addEventListener('keydown', async (e) => {
  if (e.key === 'n') {
    const ask = Number(sessionStorage.getItem('asks') || 0) + 1;
    sessionStorage.setItem('asks', String(ask));
    report({asked: ask});
    const answer = await Notification.requestPermission();
    report({ask, answer, ...(await state())});
  }
  if (e.key === 's') report({state: await state()});
  if (e.key === 'm') {
    const note = 'note ' + (++notes);
    const shown = new Notification(note);
    for (const type of ['show', 'close', 'error'])
      shown.addEventListener(type, () => report({note, event: type}));
  }
});
let notes = 0;
// What the profile kept of this site before this load; then the site signs in.
report({page: 'chat', cookie: document.cookie, stored: localStorage.getItem('signed')});
document.cookie = 'signed=in; max-age=3600';
localStorage.setItem('signed', 'in');
""")


class DisplayBus(SessionBus):
    """A session bus whose services see the test's display, as those of the bus that
    dbus-run-session starts do: the accessibility bus publishes itself there (a11y.py)."""

    def __init__(self, display):
        super().__init__()
        self.display = display

    def start(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=self.display.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=die_with_parent)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not report its address")
        return self


class SiteSettingsTest(SettingsCase):
    chat_page = CHAT

    def write_permissions(self, sites):
        os.makedirs(self.profile.data_dir, exist_ok=True)
        with open(os.path.join(self.profile.data_dir, PERMISSIONS), "w") as f:
            json.dump({"format": 1, "sites": sites}, f)

    def read(self, name):
        with open(os.path.join(self.profile.data_dir, name), "rb") as f:
            return f.read()

    def stored_permissions(self):
        return json.loads(self.read(PERMISSIONS))["sites"].get(ORIGIN, {})

    def answer_prompt(self, key):
        wid = wait_for(lambda: self.display.find_windows("^" + PROMPT.replace(".", r"\.") + "$"),
                       what="the notification prompt")[0]
        self.display.xdotool("windowfocus", "--sync", wid)
        a11y.active(self.display, "^Question$")
        self.display.xdotool("key", key)
        wait_for(lambda: not self.display.find_windows("wants to"), what="the prompt to close")

    def state(self, main):
        count = len([r for r in self.server.reports if "state" in r])
        self.press(main, "s")
        self.server.wait_for(lambda s: len([r for r in s.reports if "state" in r]) > count)
        return [r for r in self.server.reports if "state" in r][-1]["state"]

    def test_forget_makes_the_next_request_prompt(self):
        self.write_permissions({ORIGIN: {"camera": "block"}})
        bus = DisplayBus(self.display).start()
        self.addCleanup(bus.stop)
        service = NotificationService(bus)
        self.addCleanup(service.stop)
        app = self.launch(bus=bus)
        main = app.window()
        self.server.wait_for_report({"page": "chat"})
        self.press(main, "n")
        self.answer_prompt("alt+a")
        self.assertEqual(self.server.wait_for_report({"ask": 1})["answer"], "granted")
        self.assertEqual(self.stored_permissions(), {"camera": "block", "notifications": "allow"})
        self.press(main, "m")
        service.wait("notify", lambda e: e["summary"] == "note 1")

        settings = self.open_settings(main)
        forget = "Forget Show notifications for " + ORIGIN
        self.assertTrue(self.page().find(role="push button",
                                         name="Forget Use the camera for " + ORIGIN))
        for role, name in [("check box", AUTOSTART), ("combo box", ZOOM),
                           ("push button", "Forget Use the camera for " + ORIGIN),
                           ("push button", forget)]:
            self.tab_to(settings, "Tab", role, name)
        self.press(settings, "space")
        self.page(lambda p: not p.find(name=forget) and any(
            n.text == "Forgotten: Show notifications for %s." % ORIGIN
            for n in p.find(role="status bar")), what="the answer forgotten")
        self.assertEqual(self.stored_permissions(), {"camera": "block"})

        # The open page is told at once, and a page loaded again as it starts. Its engine still
        # holds the Allow: what it shows is closed unshown.
        prompt = {"permission": "default", "query": "prompt"}
        self.assertEqual(self.state(main), prompt)
        self.press(main, "m")
        self.server.wait_for_report({"note": "note 2", "event": "close"})
        self.assertEqual([e["summary"] for e in service.events("notify")], ["note 1"])
        self.press(main, "F5")
        self.server.wait_for(lambda s: len([r for r in s.reports if r.get("page")]) == 2)
        self.assertEqual(self.state(main), prompt)
        self.press(main, "n")
        self.answer_prompt("alt+b")
        self.assertEqual(self.server.wait_for_report({"ask": 2})["answer"], "denied")
        self.assertEqual(self.state(main), {"permission": "denied", "query": "denied"})
        self.assertEqual(self.stored_permissions(), {"camera": "block", "notifications": "block"})
        self.assertEqual(app.close(), 0)

    def test_clearing_site_data_signs_out_and_keeps_the_programs_files(self):
        self.write_permissions({ORIGIN: {"camera": "block"}})
        self.write_preferences('{"zoom": 1.25}')
        app = self.launch()
        main = app.window()
        self.assertEqual(self.server.wait_for_report({"page": "chat"}),
                         {"page": "chat", "cookie": "", "stored": None})
        # Kept across a load of the page.
        self.press(main, "F5")
        self.server.wait_for_report({"page": "chat", "cookie": "signed=in", "stored": "in"})
        kept = {name: self.read(name) for name in (PERMISSIONS, "preferences.json")}

        settings = self.open_settings(main)
        for role, name in [("check box", AUTOSTART), ("combo box", ZOOM),
                           ("push button", "Forget Use the camera for " + ORIGIN),
                           ("push button", CLEAR)]:
            self.tab_to(settings, "Tab", role, name)
        loads = len(self.server.requests_for("/chat.html"))
        # The page asks first, in a dialog the engine draws over the page and dims it (the page
        # waits for the answer, so AT-SPI cannot read it meanwhile); Return answers OK.
        x, y, width, height = self.display.geometry(settings)
        corner = (x + width - 8, y + height - 8)
        page = self.screenshot("before the question").pixel(*corner)
        self.press(settings, "space")
        wait_for(lambda: self.display.screenshot().pixel(*corner) != page,
                 what="the page's question over it")
        self.press(settings, "Return")
        self.page(lambda p: any(n.text == "Cookies and site data cleared."
                                for n in p.find(role="status bar")), what="the data cleared")
        self.server.wait_for(lambda s: len(s.requests_for("/chat.html")) > loads)
        self.server.wait_for(lambda s: len([r for r in s.reports if r.get("page")]) == 3)
        self.assertEqual([r for r in self.server.reports if r.get("page")][-1],
                         {"page": "chat", "cookie": "", "stored": None})
        self.assertEqual({name: self.read(name) for name in kept}, kept)
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    unittest.main()
