"""The settings window and the user's preferences (preferences.json in the profile folder).

Ctrl+, in the main window or "Settings…" in the page's context menu opens "Movra Settings", once:
a second Ctrl+, brings it forward; a Ctrl+, that the page cancels is the page's; the settings
window goes with the main window, and the program ends with 0. The settings page is driven by
keyboard only (Tab, Space, arrow keys) and every control has an accessible name, as AT-SPI shows
it. Each setting applies at once and is kept: the start at sign-in is the desktop's autostart
entry (valid, naming the program; removed when off; read as off when removed by hand), the zoom
applies to the chat page and holds at the next start. Running in the background needs a tray,
which the test's desktop has not: the page shows it unavailable with the reason, and closing the
window ends the program. The settings commands are the app's own: the chat page is refused each;
bad values from a built-in page get a clear error and nothing is stored. A damaged
preferences.json is kept aside as preferences.json.damaged, the page says so, the defaults apply.
"""

import json
import os
import subprocess
import time
import unittest

import a11y
from harness import (IDENTIFIER, MOVRA_EXE, MOVRA_FIXTURE_EXE, MovraTestCase, reporting_page,
                     wait_for)

SETTINGS = "^Movra Settings$"
BACKGROUND = "Keep Movra running in the background when its window is closed"
AUTOSTART = "Start Movra when I sign in"
ZOOM = "Text and page size"
CLEAR = "Clear cookies and site data…"
NO_TRAY = ("no tray shows icons on this desktop (no StatusNotifierItem host, as on GNOME "
           "without an extension)")
PREFERENCES = "preferences.json"
# What a user operates in a page, as AT-SPI names the roles.
CONTROL_ROLES = ("check box", "combo box", "push button", "radio button", "toggle button",
                 "entry", "text", "slider", "spin button", "link")

# Reports its width in CSS pixels (the zoom's effect) at load and on each change, and each key;
# the key "k" toggles whether it keeps Ctrl+, for itself.
CHAT = reporting_page(r"""
let keep = false;
const size = () => report({page: 'chat', width: innerWidth});
addEventListener('load', size);
addEventListener('resize', size);
addEventListener('keydown', (e) => {
  if (e.key === 'k') keep = !keep;
  if (keep && e.ctrlKey && e.key === ',') e.preventDefault();
  report({key: e.key, ctrl: e.ctrlKey, keep});
});
""")


class SettingsCase(MovraTestCase):
    """Opens and reads the settings window; shared with the other settings tests."""

    chat_page = CHAT

    def press(self, wid, *keys):
        self.display.xdotool("windowfocus", "--sync", wid)
        self.display.xdotool("key", *keys)

    def open_settings(self, main):
        """Ctrl+, in the main window: the settings window, once its page shows its controls."""
        self.press(main, "ctrl+comma")
        return self.settings_window()

    def settings_window(self):
        found = wait_for(lambda: self.display.find_windows(SETTINGS), what="the settings window")
        self.assertEqual(len(found), 1, "one settings window")
        self.page()
        return found[0]

    def page(self, ready=lambda page: True, what="the settings page"):
        """The settings page as AT-SPI shows it, once its controls are there and `ready` holds."""
        def found():
            for window in a11y.windows(self.display, SETTINGS):
                if window.find(role="push button", name=CLEAR) and ready(window):
                    return window
            return None
        return wait_for(found, what=what)

    def control(self, page, role, name):
        found = page.find(role=role, name=name)
        self.assertEqual(len(found), 1, "%s %r in %s" % (role, name, [*page.walk()]))
        return found[0]

    def tab_to(self, wid, key, role, name):
        """Presses `key` in the settings window and waits until the control has the focus."""
        self.press(wid, key)
        return self.page(lambda p: p.find(role=role, name=name, state="focused"),
                         what="%s %r to have the focus" % (role, name))

    def preferences_path(self):
        return os.path.join(self.profile.data_dir, PREFERENCES)

    def preferences(self):
        try:
            with open(self.preferences_path()) as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def write_preferences(self, text):
        os.makedirs(self.profile.data_dir, exist_ok=True)
        with open(self.preferences_path(), "w") as f:
            f.write(text)

    def stored(self, name, value):
        """Waits until preferences.json holds `value` for `name` (the program writes it just
        after applying the setting)."""
        wait_for(lambda: (self.preferences() or {}).get(name) == value,
                 what="%s %r in preferences.json" % (name, value))


class SettingsTest(SettingsCase):
    def autostart_file(self):
        return os.path.join(self.profile.config_home, "autostart", IDENTIFIER + ".desktop")

    def test_opened_by_key_and_menu_once_and_gone_with_the_main_window(self):
        app = self.launch()
        main = app.window()
        self.server.wait_for_report({"page": "chat", "width": 1200})

        # The page's context menu: "Settings…" is its last item.
        with self.display.watch_maps() as maps:
            self.display.click(*[c + 300 for c in self.display.geometry(main)[:2]], button=3)
            wait_for(lambda: maps.mapped(override_redirect=True), what="the context menu")
        self.display.xdotool("key", "Up", "Return")
        settings = self.settings_window()
        self.display.close_window(settings)
        wait_for(lambda: not self.display.find_windows(SETTINGS), what="the settings to close")

        # A Ctrl+, that the page cancels is the page's.
        self.press(main, "k")
        self.server.wait_for_report({"key": "k", "keep": True})
        self.press(main, "ctrl+comma")
        self.server.wait_for_report({"key": ",", "ctrl": True, "keep": True})
        time.sleep(1)  # time for a settings window that should not open to show
        self.assertEqual(self.display.find_windows(SETTINGS), [])

        self.press(main, "k")
        self.server.wait_for_report({"key": "k", "keep": False})
        settings = self.open_settings(main)
        # Again: the same window comes forward, with the keyboard.
        self.press(main, "ctrl+comma")
        a11y.active(self.display, SETTINGS)
        self.assertEqual(self.display.find_windows(SETTINGS), [settings])

        self.display.close_window(main)
        self.assertEqual(app.wait(), 0, app.stderr)
        self.assertEqual(self.display.find_windows("^Movra"), [])

    def test_the_page_by_keyboard(self):
        # Running in the background was on, but no tray runs on the test's desktop.
        self.write_preferences('{"background": true}')
        app = self.launch()
        main = app.window()
        self.server.wait_for_report({"page": "chat", "width": 1200})
        settings = self.open_settings(main)
        page = self.page()

        controls = [n for n in page.walk() if n.role in CONTROL_ROLES]
        self.assertEqual(sorted((n.role, n.name) for n in controls),
                         sorted([("check box", BACKGROUND), ("check box", AUTOSTART),
                                 ("combo box", ZOOM), ("push button", CLEAR)]))
        background = self.control(page, "check box", BACKGROUND)
        self.assertNotIn("sensitive", background.states)
        self.assertNotIn("checked", background.states)
        self.assertIn("Not available here: " + NO_TRAY,
                      [n.text for n in page.find(role="paragraph")])
        self.assertIn("not running in the background: " + NO_TRAY, app.stderr)

        # Tab passes the unavailable setting by; Space turns the start at sign-in on.
        self.tab_to(settings, "Tab", "check box", AUTOSTART)
        self.press(settings, "space")
        self.page(lambda p: "checked" in self.control(p, "check box", AUTOSTART).states)
        self.stored("autostart", True)
        with open(self.autostart_file()) as f:
            entry = f.read()
        checked = subprocess.run(["desktop-file-validate", self.autostart_file()],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        exec_line = [line for line in entry.splitlines() if line.startswith("Exec=")]
        self.assertEqual(exec_line, ['Exec="%s"' % os.path.realpath(MOVRA_EXE)])

        # The arrow key sets the next zoom, which the chat page takes at once.
        self.tab_to(settings, "Tab", "combo box", ZOOM)
        self.press(settings, "Down")
        self.stored("zoom", 1.1)
        self.server.wait_for_report(lambda r: r.get("page") == "chat" and
                                    abs(r["width"] - 1200 / 1.1) <= 1)

        # Back, and off: the entry goes.
        self.tab_to(settings, "shift+Tab", "check box", AUTOSTART)
        self.press(settings, "space")
        wait_for(lambda: not os.path.exists(self.autostart_file()), what="the entry to go")
        self.stored("autostart", False)

        # On again, then removed by hand: the settings read it as off.
        self.press(settings, "space")
        wait_for(lambda: os.path.exists(self.autostart_file()), what="the entry")
        os.remove(self.autostart_file())
        self.display.close_window(settings)
        wait_for(lambda: not self.display.find_windows(SETTINGS), what="the settings to close")
        self.open_settings(main)
        self.assertNotIn("checked", self.control(self.page(), "check box", AUTOSTART).states)

        # Closing the window ends the program: it does not run on in the background.
        self.display.close_window(main)
        self.assertEqual(app.wait(), 0, app.stderr)

        # The zoom holds at the next start.
        self.server.reset()
        app = self.launch()
        report = self.server.wait_for_report({"page": "chat"})
        self.assertAlmostEqual(report["width"], 1200 / 1.1, delta=1)

    def test_the_chat_page_is_refused_the_settings_commands(self):
        calls = [("settings_get", None), ("settings_set", {"name": "zoom", "value": 2}),
                 ("site_permissions_list", None),
                 ("site_permission_forget", {"origin": self.server.origin,
                                             "permission": "notifications"}),
                 ("clear_site_data", None)]
        self.server.set_page("/chat.html", reporting_page("""
const invoke = window.__MOVRA__.core.invoke;
const outcome = (p) => p.then((value) => ({ok: true, value}), (error) => ({ok: false, error}));
(async () => {
  const results = [];
  for (const [name, args] of %s) results.push(await outcome(invoke(name, args || undefined)));
  report({page: 'chat', results});
})();
""" % json.dumps(calls)))
        self.launch()
        results = self.server.wait_for_report({"page": "chat"})["results"]
        for (name, _), result in zip(calls, results, strict=True):
            with self.subTest(command=name):
                self.assertEqual(result, {"ok": False,
                                          "error": "Command %s not allowed by ACL" % name})
        self.assertIsNone(self.preferences())

    def test_bad_values_are_refused_and_nothing_is_stored(self):
        kept = '{\n  "zoom": 1.5,\n  "from a later version": {"kept": true}\n}\n'
        self.write_preferences(kept)
        zoom_steps = "0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75 and 2"
        cases = [  # (command, arguments, the error)
            ("settings_set", {"name": "theme", "value": "dark"}, 'unknown setting "theme"'),
            ("settings_set", {"name": "zoom", "value": 3}, '"zoom" must be one of ' + zoom_steps),
            ("settings_set", {"name": "zoom", "value": "1"}, '"zoom" must be one of ' + zoom_steps),
            ("settings_set", {"name": "background", "value": "yes"},
             '"background" must be true or false'),
            ("settings_set", {"name": "background", "value": True}, NO_TRAY),
            ("settings_set", {"value": True},
             "invalid args `name` for command `settings_set`: "
             "command settings_set missing required key name"),
            ("site_permission_forget", {"origin": "chat.example", "permission": "camera"},
             "not a site: chat.example"),
            ("site_permission_forget", {"origin": "https://chat.example/x", "permission": "camera"},
             "not a site: https://chat.example/x"),
            ("site_permission_forget", {"origin": "https://chat.example", "permission": "Camera"},
             "not a permission: Camera"),
            ("site_permission_forget", {"origin": "https://chat.example", "permission": "camera"},
             "no stored answer for camera of https://chat.example"),
        ]
        plan = [{"cmd": cmd, "args": args} for cmd, args, _ in cases]
        plan.append({"cmd": "settings_get"})
        self.server.set_page("/plan.json", json.dumps({"calls": plan}),
                             content_type="application/json")
        app = self.launch(exe=MOVRA_FIXTURE_EXE)
        results = self.server.wait_for_report({"page": "builtin"})["results"]
        for (cmd, args, error), result in zip(cases, results):
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(result, {"ok": False, "error": error})
        settings = results[-1]["value"]
        self.assertEqual({k: settings[k] for k in ("background", "autostart", "zoom", "damaged",
                                                   "background_available")},
                         {"background": False, "autostart": False, "zoom": 1.5, "damaged": None,
                          "background_available": False})
        with open(self.preferences_path()) as f:
            self.assertEqual(f.read(), kept)
        self.assertFalse(os.path.exists(self.autostart_file()))
        self.assertFalse(os.path.exists(os.path.join(self.profile.data_dir,
                                                     "site-permissions.json")))
        app.terminate()
        self.assertEqual(app.wait(), 0)

    def test_a_damaged_file_is_kept_aside_and_the_defaults_apply(self):
        damaged = '{"zoom": 2, "window": {"x": 5, "y": 5, "width": 300, "height": 200'
        self.write_preferences(damaged)
        app = self.launch()
        main = app.window()
        # The defaults: the record's size, no zoom.
        self.assertEqual(self.server.wait_for_report({"page": "chat"})["width"], 1200)
        self.assertEqual(self.display.geometry(main)[2:], (1200, 820))
        with open(self.preferences_path() + ".damaged") as f:
            self.assertEqual(f.read(), damaged)
        self.assertIn(PREFERENCES + ": not a JSON document; the defaults apply", app.stderr)

        self.open_settings(main)
        notice = self.page(lambda p: p.find(role="notification"))
        self.assertEqual(
            [n.text for n in notice.find(role="notification")],
            ["Your earlier settings could not be read (not a JSON document). They are kept as "
             "preferences.json.damaged in the profile folder; the defaults apply."])
        # The next change is written to a new file; the damaged one stays.
        self.display.close_window(main)
        self.assertEqual(app.wait(), 0)
        self.assertEqual(self.preferences()["zoom"], 1)
        with open(self.preferences_path() + ".damaged") as f:
            self.assertEqual(f.read(), damaged)


if __name__ == "__main__":
    unittest.main()
