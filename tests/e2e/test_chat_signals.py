"""What tells the user that someone wrote, with a chat page that behaves like real chat clients:
it asks for notification permission at load without a gesture, plays a sound at load, and reports
its unread count through the Badging API (navigator.setAppBadge) or, in a page that never calls
it, in its title ("(3) Chat").

The prompt comes without a gesture and its answer is kept; "not now" leaves the page at "default"
and asks no more until the page loads again. The sound plays with no key or click before it. The
window's title shows the count exactly ("(3) Movra", "• Movra", "Movra"); a stand-in dock on the
test's session bus receives the com.canonical.Unity.LauncherEntry signals in order and can query
the state; a rise while the window is not active marks it urgent. Frames get no Badging API, and
nothing a frame does changes the count."""

import io
import json
import math
import os
import struct
import unittest
import wave

from harness import CHAT_HOST, MovraTestCase, Profile, SessionBus, reporting_page, wait_for
from launcher_listener import LauncherListener
from test_notifications import X, cover_window

ORIGIN = "https://" + CHAT_HOST
PROMPT = "^%s wants to show notifications$" % ORIGIN.replace(".", r"\.")
APP_URI = "application://com.orvane.movra.desktop"
STORE = "site-permissions.json"


def ding():
    """A short tone, as a chat client's new-message sound."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 2 * math.pi / 18)))
                               for i in range(4000)))
    return out.getvalue()


# At load, as /plan.json says: asks for notification permission without a gesture, plays the
# sound (and a muted one). Then runs what GET /next hands it, one step at a time, reporting each
# step's outcome: an error's name, or "ok".
PAGE = reporting_page(r"""
const load = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', String(load));
const notificationState = async () => ({
  permission: Notification.permission,
  query: (await navigator.permissions.query({name: 'notifications'})).state,
});
const play = (muted) => {
  const sound = new Audio('/ding.wav');
  sound.muted = muted;
  let settled = false;
  // Where a sound that does not start got to, for the test's message.
  setTimeout(() => settled || report({muted, stuck: {ready: sound.readyState,
      network: sound.networkState, paused: sound.paused, at: sound.currentTime}}), 10000);
  return sound.play().then(() => 'playing', (e) => e.name).finally(() => { settled = true; });
};
// A frame of another origin tries what it can; it answers through postMessage.
const FRAME = '<script>' +
  'const seen = {api: typeof navigator.setAppBadge};' +
  'document.title = "(8) Frame";' +
  'document.dispatchEvent(new CustomEvent("__movra_signal", {detail: "badge 7"}));' +
  'try { top.document.title = "(9) Top"; seen.top = "reachable"; } catch (e) { seen.top = e.name; }' +
  'parent.postMessage(seen, "*");<' + '/script>';
const steps = {
  badge: (args) => navigator.setAppBadge(...args).then(() => 'ok'),
  // A count that JSON cannot carry, written as JavaScript.
  odd_badge: (args) => navigator.setAppBadge(new Function('return ' + args[0])()).then(() => 'ok'),
  clear: () => navigator.clearAppBadge().then(() => 'ok'),
  title: (args) => { document.title = args[0]; return 'ok'; },
  ask: () => Notification.requestPermission(),
  state: () => notificationState(),
  reload: () => { location.reload(); return 'ok'; },
  api: () => ({set: typeof navigator.setAppBadge, clear: typeof navigator.clearAppBadge,
              length: navigator.setAppBadge.length}),
  frames: () => new Promise((resolve) => {
    const seen = [];
    addEventListener('message', (e) => {
      seen.push(e.data);
      if (seen.length === 2) resolve(seen);
    });
    const other = document.createElement('iframe');
    other.src = 'data:text/html,' + encodeURIComponent(FRAME);
    const same = document.createElement('iframe');
    same.srcdoc = FRAME;
    document.body.append(other, same);
  }),
};
(async () => {
  const plan = await (await fetch('/plan.json')).json();
  if (plan.title) document.title = plan.title;
  report({page: 'chat', load, before: await notificationState()});
  if (plan.ask)
    Notification.requestPermission().then(async (answer) =>
      report({load, asked: answer, after: await notificationState()}));
  if (plan.sound) {
    play(false).then((outcome) => report({load, sound: outcome}));
    play(true).then((outcome) => report({load, muted_sound: outcome}));
  }
  for (;;) {
    await new Promise((r) => setTimeout(r, 50));
    const answer = await fetch('/next').catch(() => null);
    const text = answer && answer.ok ? await answer.text() : '';
    if (!text) continue;
    const step = JSON.parse(text);
    let outcome;
    try {
      outcome = await steps[step.op](step.args || []);
    } catch (e) {
      outcome = e.name;
    }
    report({step: step.id, outcome});
  }
})();
""", title="Chat")


class ChatSignalsTest(MovraTestCase):
    chat_page = PAGE

    def setUp(self):
        super().setUp()
        self.steps, self.step_id = [], 0
        self.server.route("/next", lambda request: (
            200, {"Content-Type": "application/json"},
            json.dumps(self.steps.pop(0)) if self.steps else ""))
        self.server.route("/ding.wav", (200, {"Content-Type": "audio/wav"}, ding()))
        self.plan({})
        # A sound card that swallows what it is given: the machine has none, and a sound that
        # cannot start never settles its play().
        with open(os.path.join(self.profile.home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")

    def plan(self, plan):
        self.server.route("/plan.json", (200, {"Content-Type": "application/json"},
                                         json.dumps(plan)))

    def send(self, op, *args):
        """Hands the page one step; returns its id."""
        self.step_id += 1
        self.steps.append({"id": self.step_id, "op": op, "args": list(args)})
        return self.step_id

    def step(self, op, *args):
        """Has the page take one step and returns its outcome."""
        step_id = self.send(op, *args)
        return self.server.wait_for_report(lambda r: r.get("step") == step_id)["outcome"]

    def start(self, **kw):
        self.app = self.launch(**kw)
        self.wid = self.app.window()
        return self.app

    def title(self):
        return self.display.window_name(self.wid)

    def wait_title(self, expected):
        wait_for(lambda: self.title() == expected, what="the title %r (it is %r)" % (
            expected, self.title()))

    def prompts(self):
        return self.display.find_windows(PROMPT)

    def answer_prompt(self, key):
        wid = wait_for(self.prompts, what="the notification prompt")[0]
        self.display.xdotool("windowfocus", "--sync", wid)
        self.display.xdotool("key", key)
        wait_for(lambda: not self.prompts(), what="the prompt to close")

    # ------------------------------------------------------------------- notifications, sound

    def test_the_permission_asked_at_load_prompts_and_is_kept(self):
        self.plan({"ask": True, "sound": True})
        app = self.start()
        self.assertEqual(self.server.wait_for_report({"load": 1, "page": "chat"})["before"],
                         {"permission": "default", "query": "prompt"})
        # Nobody has typed or clicked: the sound plays, and the prompt is there. A media
        # pipeline can take long to start on a busy machine.
        self.assertEqual(self.server.wait_for_report(
            lambda r: "sound" in r, timeout=60)["sound"], "playing")
        self.assertEqual(self.server.wait_for_report(
            lambda r: "muted_sound" in r, timeout=60)["muted_sound"], "playing")
        self.answer_prompt("alt+a")
        asked = self.server.wait_for_report(lambda r: "asked" in r)
        self.assertEqual((asked["asked"], asked["after"]),
                         ("granted", {"permission": "granted", "query": "granted"}))
        with open("%s/%s" % (self.profile.data_dir, STORE)) as f:
            self.assertEqual(json.load(f)["sites"][ORIGIN], {"notifications": "allow"})
        self.assertEqual(app.close(), 0)

        # The next start: granted before the page asks, and its ask is answered unprompted.
        self.server.reset()
        self.start()
        self.assertEqual(self.server.wait_for_report({"page": "chat"})["before"],
                         {"permission": "granted", "query": "granted"})
        asked = self.server.wait_for_report(lambda r: "asked" in r)
        self.assertEqual(asked["asked"], "granted")
        self.assertEqual(self.prompts(), [])

    def test_not_now_asks_no_more_until_the_page_loads_again(self):
        self.plan({"ask": True})
        self.start()
        self.answer_prompt("Escape")
        asked = self.server.wait_for_report(lambda r: "asked" in r)
        # As after a dismissed prompt in a browser: not asked yet, nothing stored.
        self.assertEqual((asked["asked"], asked["after"]),
                         ("default", {"permission": "default", "query": "prompt"}))
        for _ in range(3):
            self.assertEqual(self.step("ask"), "default")
        self.assertEqual(self.prompts(), [])

        # Loaded again: the page may ask once more, and Block is kept.
        self.send("reload")
        self.answer_prompt("alt+b")
        asked = self.server.wait_for_report(lambda r: r.get("load") == 2 and "asked" in r)
        self.assertEqual((asked["asked"], asked["after"]),
                         ("denied", {"permission": "denied", "query": "denied"}))
        self.assertEqual(self.step("ask"), "denied")
        self.assertEqual(self.prompts(), [])

    # ------------------------------------------------------------------------ the unread count

    def test_badge_title_dock_and_frames(self):
        bus = SessionBus().start()
        self.addCleanup(bus.stop)
        dock = LauncherListener(bus)
        self.addCleanup(dock.stop)
        app = self.start(bus=bus)
        self.server.wait_for_report({"page": "chat"})
        self.assertEqual(self.step("api"), {"set": "function", "clear": "function", "length": 0})

        expected = []  # (count, count-visible, urgent) of each signal the dock should get
        for op, args, title, signal in (
                ("badge", [3], "(3) Movra", (3, True, False)),
                ("badge", [], "\u2022 Movra", (0, False, True)),
                ("badge", [2.7], "(2) Movra", (2, True, False)),
                ("badge", [0], "Movra", (0, False, False)),
                ("badge", [12], "(12) Movra", (12, True, False)),
                ("clear", [], "Movra", (0, False, False)),
                ("badge", [5], "(5) Movra", (5, True, False))):
            with self.subTest(op=op, args=args):
                self.assertEqual(self.step(op, *args), "ok")
                self.wait_title(title)
                expected.append(signal)
                got = dock.wait(len(expected))
                self.assertEqual(len(got), len(expected), "one signal per change")

        # Rejected with a TypeError, and nothing changes.
        for bad in ("-1", "Infinity", "NaN", "2 ** 53", "'many'", "1n", "Symbol()"):
            with self.subTest(bad=bad):
                self.assertEqual(self.step("odd_badge", bad), "TypeError")

        # The title counts for nothing once the page has used the API; frames change nothing.
        self.step("title", "(9) Chat")
        frames = self.step("frames")
        self.assertEqual(sorted(f["api"] for f in frames), ["undefined", "undefined"])
        self.assertIn("SecurityError", [f["top"] for f in frames])
        self.assertEqual(self.step("badge", 6), "ok")
        self.wait_title("(6) Movra")
        expected.append((6, True, False))

        # Docks that start later ask for the state.
        got = dock.wait(len(expected))
        sender, path = got[-1]["sender"], got[-1]["path"]
        self.assertEqual(dock.query(sender, path),
                         {"app_uri": APP_URI,
                          "props": {"count": 6, "count-visible": True, "urgent": False}})

        # A new document starts without a count, and its title counts until it uses the API.
        self.send("reload")
        self.wait_title("Movra")
        expected.append((0, False, False))
        self.server.wait_for_report({"page": "chat", "load": 2})
        for title, shown, signal in (("(4) Chat", "(4) Movra", (4, True, False)),
                                     ("[7] Chat", "(7) Movra", (7, True, False)),
                                     ("(99+) Chat", "(99+) Movra", (100, True, False)),
                                     ("Chat (3)", "Movra", (0, False, False))):
            self.assertEqual(self.step("title", title), "ok")
            self.wait_title(shown)
            expected.append(signal)
        dock.wait(len(expected))

        # A new document with the same title as the old one: its count shows again.
        self.plan({"title": "(2) Chat"})
        self.assertEqual(self.step("title", "(2) Chat"), "ok")
        self.wait_title("(2) Movra")
        expected.append((2, True, False))
        self.send("reload")
        self.server.wait_for_report({"page": "chat", "load": 3})
        self.wait_title("(2) Movra")
        expected.append((0, False, False))
        expected.append((2, True, False))
        dock.wait(len(expected))

        # The program's end clears the dock.
        self.assertEqual(self.step("title", "(1) Chat"), "ok")
        expected.append((1, True, False))
        self.wait_title("(1) Movra")
        self.display.close_window(self.wid)
        self.assertEqual(app.wait(), 0)
        expected.append((0, False, False))
        got = dock.wait(len(expected))
        self.assertEqual([(u["props"]["count"], u["props"]["count-visible"], u["props"]["urgent"])
                          for u in got], expected)
        self.assertEqual({u["app_uri"] for u in got}, {APP_URI})

    def test_a_rise_while_inactive_marks_the_window_urgent(self):
        self.start()
        self.server.wait_for_report({"page": "chat"})
        x = X(self.display)
        self.addCleanup(x.x.close)
        cover_wid = cover_window(self)

        # Down is no news.
        self.step("badge", 3)
        wait_for(lambda: x.urgent(self.wid), what="the urgency hint")
        self.display.xdotool("windowfocus", "--sync", self.wid)
        wait_for(lambda: not x.urgent(self.wid), what="the urgency hint to clear")
        self.display.xdotool("windowfocus", "--sync", cover_wid)
        self.step("badge", 2)
        self.wait_title("(2) Movra")
        self.assertFalse(x.urgent(self.wid))
        self.step("badge", 4)
        wait_for(lambda: x.urgent(self.wid), what="the urgency hint")


if __name__ == "__main__":
    unittest.main()
