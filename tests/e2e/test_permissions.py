"""Sites' permission requests: the chat page asks, the window prompts with "<origin> wants to
<what>" (Block / Allow), and the test answers by keyboard: Alt+A, Alt+B or Escape (not now).
Allow and Block are stored in the profile and hold at the next start, before the page asks and
without a prompt; "not now" stores nothing. One prompt at a time, later requests in order;
closing the window with a prompt open refuses it. Capture uses the engine's stand-in devices in
a test build (movra_fixture_mock_capture); the product build, on this machine without any,
answers getUserMedia with NotFoundError."""

import json
import os
import unittest

import a11y
from harness import CHAT_HOST, MovraTestCase, Profile, reporting_page, wait_for

MOCK_CAPTURE_EXE = os.environ.get("MOVRA_FIXTURE_MOCK_CAPTURE_EXE", os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "dev", "tests", "e2e",
    "movra_fixture_mock_capture"))
ORIGIN = "https://" + CHAT_HOST
PROMPT = "wants to"  # in every prompt's title: "<origin> wants to <what>"
STORE = "site-permissions.json"

# On load the page reports what it may do before asking anything, then makes the asks that
# GET /plan.json lists, each on its key, and reports each ask once it is made and then its answer.
PAGE = reporting_page(r"""
const media = async (constraints, display) => {
  try {
    const stream = await (display ? navigator.mediaDevices.getDisplayMedia(constraints)
                                  : navigator.mediaDevices.getUserMedia(constraints));
    const kinds = stream.getTracks().map((t) => t.kind).sort().join('+');
    stream.getTracks().forEach((t) => t.stop());
    return 'track:' + kinds;
  } catch (e) {
    return e.name;
  }
};
const asks = {
  notifications: () => Notification.requestPermission(),
  camera: () => media({video: true}),
  microphone: () => media({audio: true}),
  'camera+microphone': () => media({audio: true, video: true}),
  screen: () => media({video: true}, true),
  geolocation: () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('position'), (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied'
                                                                             : 'allowed'),
      {timeout: 3000})),
};
const states = async () => {
  const seen = {Notification: Notification.permission};
  for (const name of ['notifications', 'camera', 'microphone', 'geolocation']) {
    try {
      seen[name] = (await navigator.permissions.query({name})).state;
    } catch (e) {
      seen[name] = 'error:' + e.name;
    }
  }
  return seen;
};
window.addEventListener('load', async () => {
  await report({page: 'chat', before: await states()});
  const plan = await (await fetch('/plan.json')).json();
  // The engine takes a request for notifications or the screen only from a user's gesture: ask
  // number i is made on the key i.
  addEventListener('keydown', async (e) => {
    const index = Number(e.key);
    const ask = plan[index];
    if (!ask) return;
    plan[index] = null;
    const pending = (asks[ask] || (() => Promise.resolve('unknown ask')))();
    report({asked: index});
    report({ask, index, result: await pending});
  });
  report({page: 'chat', ready: true});
});
""")

# What the page sees for each kind after each answer; "again" is whether the next start prompts.
KINDS = {
    # kind: (what the prompt says, store names, {answer: the page's result})
    # "not now" leaves notifications at "default", as a dismissed prompt does in a browser.
    "notifications": ("show notifications", ["notifications"],
                      {"allow": "granted", "block": "denied", "not now": "default"}),
    "camera": ("use your camera", ["camera"],
               {"allow": "track:video", "block": "NotAllowedError",
                "not now": "NotAllowedError"}),
    "microphone": ("use your microphone", ["microphone"],
                   {"allow": "track:audio", "block": "NotAllowedError",
                    "not now": "NotAllowedError"}),
    "geolocation": ("know your location", ["geolocation"],
                    {"allow": "allowed", "block": "denied", "not now": "denied"}),
}
KEYS = {"allow": "alt+a", "block": "alt+b", "not now": "Escape"}
# What the next start reports before asking: Notification.permission and permissions.query.
# The engine tells a page that it was blocked only once it has been refused in this run
# (so that a site cannot learn it was blocked unasked): a stored Block reads as not yet asked,
# and the request is then refused without a prompt.
STATE = {"allow": ("granted", "granted"), "block": ("default", "prompt"),
         "not now": ("default", "prompt")}


class PermissionTest(MovraTestCase):
    chat_page = PAGE

    def start(self, plan, exe=MOCK_CAPTURE_EXE):
        self.server.reset()
        self.server.route("/plan.json", (200, {"Content-Type": "application/json"},
                                         json.dumps(plan)))
        app = self.launch(exe=exe)
        self.main = app.window()
        # Capture starts only in a focused page: the window has it, as a window manager gives it.
        self.display.xdotool("windowfocus", "--sync", self.main)
        before = self.server.wait_for_report({"page": "chat"})["before"]
        self.server.wait_for_report({"page": "chat", "ready": True})
        return app, before

    def ask(self, index):
        """Makes the page's ask number `index`, on its key in the main window."""
        self.display.xdotool("windowfocus", "--sync", self.main)
        self.display.xdotool("key", str(index))

    def prompts(self):
        return self.display.find_windows(PROMPT)

    def prompt(self, timeout=20):
        """The one prompt shown (waits for it): (window id, title)."""
        found = wait_for(self.prompts, timeout, what="a permission prompt")
        self.assertEqual(len(found), 1, "one prompt at a time")
        return found[0], self.display.window_name(found[0])

    def answer(self, answer):
        wid, title = self.prompt()
        self.display.xdotool("windowfocus", "--sync", wid)
        # It takes keys once it is active; a message dialog is named by its kind.
        alert = a11y.active(self.display, "^Question$")
        self.assertTrue(alert.find(role="label", name=title), alert)
        self.display.xdotool("key", KEYS[answer])
        wait_for(lambda: wid not in self.prompts(), what="the prompt to close")
        self.display.xdotool("windowfocus", "--sync", self.main)
        return title

    def result(self, index):
        return self.server.wait_for_report(lambda r: r.get("index") == index)["result"]

    def stored(self):
        try:
            with open(os.path.join(self.profile.data_dir, STORE)) as f:
                return json.load(f)["sites"].get(ORIGIN, {})
        except FileNotFoundError:
            return {}

    def test_each_kind_and_answer_holds_across_a_restart(self):
        kinds = list(KINDS)
        for answer in KEYS:
            with self.subTest(answer=answer):
                self.profile = Profile()
                self.addCleanup(self.profile.cleanup)
                app, before = self.start(kinds)
                for index, kind in enumerate(kinds):
                    what, _, results = KINDS[kind]
                    self.ask(index)
                    self.assertEqual(self.answer(answer), ORIGIN + " wants to " + what)
                    self.assertEqual(self.result(index), results[answer], kind)
                expected = {} if answer == "not now" else {
                    name: answer for kind in kinds for name in KINDS[kind][1]}
                self.assertEqual(self.stored(), expected)
                self.assertEqual(app.close(), 0)

                # The next start: the stored answer before any request, and no prompt for it.
                app, before = self.start(kinds)
                notification, state = STATE[answer]
                self.assertEqual(before, {"Notification": notification, "notifications": state,
                                          "camera": state, "microphone": state,
                                          "geolocation": state})
                for index, kind in enumerate(kinds):
                    self.ask(index)
                    if answer == "not now":
                        self.answer(answer)
                    self.assertEqual(self.result(index), KINDS[kind][2][answer], kind)
                self.assertEqual(self.prompts(), [])
                self.assertEqual(app.close(), 0)

    def test_requests_wait_in_order_one_prompt_at_a_time(self):
        # Two requests for notifications: the Allow of the first answers the second unasked.
        app, _ = self.start(["notifications", "geolocation", "notifications", "camera+microphone"])
        self.ask(0)
        self.prompt()
        # The prompt leaves the window usable: every other request is made while it is open.
        for index in range(1, 4):
            self.ask(index)
            self.server.wait_for_report({"asked": index})
        self.prompt()
        self.assertEqual(self.answer("allow"), ORIGIN + " wants to show notifications")
        self.assertEqual(self.answer("not now"), ORIGIN + " wants to know your location")
        self.assertEqual(self.answer("block"), ORIGIN + " wants to use your camera and microphone")
        self.assertEqual([self.result(i) for i in range(4)],
                         ["granted", "denied", "granted", "NotAllowedError"])
        self.assertEqual(self.prompts(), [])
        self.assertEqual(self.stored(), {"notifications": "allow", "camera": "block",
                                         "microphone": "block"})
        # At the next start a request of which a part is blocked is refused unasked.
        self.assertEqual(app.close(), 0)
        app, _ = self.start(["camera", "microphone"])
        for index in range(2):
            self.ask(index)
            self.assertEqual(self.result(index), "NotAllowedError")
        self.assertEqual(self.prompts(), [])

    def test_closing_the_window_refuses_and_stores_nothing(self):
        app, _ = self.start(["camera", "notifications"])
        self.ask(0)
        self.ask(1)
        self.prompt()
        self.assertEqual(app.close(), 0)
        self.assertEqual(self.prompts(), [])
        self.assertEqual(self.stored(), {})
        # Asked again at the next start.
        self.start(["camera"])
        self.ask(0)
        self.assertEqual(self.answer("allow"), ORIGIN + " wants to use your camera")
        self.assertEqual(self.result(0), "track:video")

    def test_a_damaged_store_is_kept_aside_not_overwritten(self):
        os.makedirs(self.profile.data_dir)
        damaged = b'{"format": 1, "sites": {"https://movra.orvane.com": {"camera": "allow"'
        with open(os.path.join(self.profile.data_dir, STORE), "wb") as f:
            f.write(damaged)
        app, _ = self.start(["camera"])
        self.ask(0)
        self.answer("block")
        self.assertEqual(self.result(0), "NotAllowedError")
        self.assertEqual(self.stored(), {"camera": "block"})
        with open(os.path.join(self.profile.data_dir, STORE + ".damaged"), "rb") as f:
            self.assertEqual(f.read(), damaged)
        self.assertEqual(app.close(), 0)
        self.assertIn(STORE + ".damaged", app.stderr)

    def test_screen_sharing_is_asked_each_time_unless_blocked(self):
        self.start(["screen", "screen", "screen"])
        for index, answer, result in ((0, "allow", "track:video"), (1, "block", "NotAllowedError")):
            self.ask(index)
            self.assertEqual(self.answer(answer), ORIGIN + " wants to share your screen")
            self.assertEqual(self.result(index), result)
        self.assertEqual(self.stored(), {"display-capture": "block"})
        # Blocked: refused unasked.
        self.ask(2)
        self.assertEqual(self.result(2), "NotAllowedError")
        self.assertEqual(self.prompts(), [])

    def test_without_devices_capture_is_not_found(self):
        # The product build on this machine, which has no camera and no microphone.
        self.start(["camera", "microphone", "camera+microphone"], exe=None)
        for index in range(3):
            self.ask(index)
            self.assertEqual(self.result(index), "NotFoundError")
        self.assertEqual(self.prompts(), [])


if __name__ == "__main__":
    unittest.main()
