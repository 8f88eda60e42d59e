"""The tray icon (shell/platform/tray_icon.hh) on a private session bus, driven by
movra_tray_probe and seen by a stand-in tray (tray_watcher.py): registration, properties, the
count drawn on the icon, activation, the menu, whether a tray shows it, and its end."""

import json
import os
import subprocess
import threading
import unittest

from common import die_with_parent, wait_for
from program import SessionBus
from tray_watcher import TrayWatcher

_REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROBE = os.environ.get("MOVRA_TRAY_PROBE",
                       os.path.join(_REPO, "build", "dev", "tests", "e2e", "movra_tray_probe"))
MENU = ["Show Movra", "Settings…", "Quit Movra"]
GOLD = bytes([0xff, 0xd4, 0xaf, 0x37])  # the probe's picture as ARGB


class Probe:
    """movra_tray_probe on the bus: its lines, and commands to it."""

    def __init__(self, bus):
        if not os.access(PROBE, os.X_OK):
            raise RuntimeError("probe not built: " + PROBE)
        self.proc = subprocess.Popen(
            [PROBE], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True,
            preexec_fn=die_with_parent)
        self._events, self._lock = [], threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self._events.append(json.loads(line))

    def events(self, name=None):
        with self._lock:
            return [e for e in self._events if name is None or e["event"] == name]

    def wait_count(self, name, count, **fields):
        """The first `count` events of that name with those fields, once there are as many."""
        def enough():
            if self.proc.poll() is not None:
                raise AssertionError("the probe ended (%d)" % self.proc.returncode)
            found = [e for e in self.events(name) if all(e.get(k) == v for k, v in fields.items())]
            return found[:count] if len(found) >= count else None
        return wait_for(enough, what="%d probe events %s %s" % (count, name, fields or ""))

    def wait_event(self, name, **fields):
        return self.wait_count(name, 1, **fields)[0]

    def send(self, line):
        """Sends a command and waits until the probe has carried it out."""
        command = line.split()[0]
        before = len(self.events("done"))
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        self.wait_count("done", before + 1)
        if self.events("done")[before]["command"] != command:
            raise AssertionError("the probe did not carry out " + line)

    def hosts(self):
        return [(e["value"], e["available"]) for e in self.events("host")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(10)
        self.proc.stdout.close()
        return self.proc.returncode


class TrayIconTest(unittest.TestCase):
    def setUp(self):
        self.bus = SessionBus().start()
        self.addCleanup(self.bus.stop)

    def watcher(self, host=True):
        w = TrayWatcher(self.bus, host=host)
        self.addCleanup(w.stop)
        return w

    def probe(self):
        p = Probe(self.bus)
        self.addCleanup(p.stop)
        return p

    def shown_probe(self, watcher):
        """A probe whose icon a tray shows: registered once, host_changed(true)."""
        probe = self.probe()
        registered = watcher.wait_event("registered")
        probe.wait_event("host", value=True)
        self.assertEqual(probe.hosts(), [(True, True)])
        self.assertRegex(registered["service"], r"^org\.kde\.StatusNotifierItem-%d-1$"
                         % probe.proc.pid)
        return probe

    def test_the_item_registers_once_with_its_properties_and_tooltip(self):
        watcher = self.watcher()
        probe = self.shown_probe(watcher)
        self.assertEqual(len([e for e in watcher.events() if e["event"] == "registered"]), 1)
        props = watcher.props()
        expected = {"Category": "Communications", "Id": "com.orvane.movra", "Title": "Movra",
                    "Status": "Active", "IconName": "com.orvane.movra", "ItemIsMenu": False,
                    "Menu": "/StatusNotifierItem/Menu"}
        self.assertEqual({k: props[k] for k in expected}, expected)
        sizes = [(w, h, len(data)) for w, h, data in props["IconPixmap"]]
        self.assertEqual(sizes, [(24, 24, 24 * 24 * 4), (48, 48, 48 * 48 * 4)])
        for w, h, data in props["IconPixmap"]:
            self.assertEqual(data[:4], GOLD, "%dx%d top-left pixel" % (w, h))

        probe.send("tooltip Movra – 3 unread")
        watcher.wait_event("item-signal", signal="NewToolTip")
        self.assertEqual(watcher.props()["ToolTip"], ["", [], "Movra – 3 unread", ""])

    def test_the_count_is_drawn_on_the_icon_and_goes_again(self):
        watcher = self.watcher()
        probe = self.shown_probe(watcher)
        plain = watcher.props()["IconPixmap"]
        drawn = {}
        for n, command in enumerate(["count 3", "count 9+", "mark"], start=1):
            probe.send(command)
            watcher.wait_count("item-signal", n, signal="NewIcon")
            props = watcher.props()
            # A tray takes the theme's icon over the pixmaps: its name is left out meanwhile.
            self.assertEqual(props["IconName"], "", command)
            pixmaps = props["IconPixmap"]
            self.assertEqual([(w, h) for w, h, _ in pixmaps], [(24, 24), (48, 48)], command)
            for (w, _, data), (_, _, before) in zip(pixmaps, plain):
                self.assertNotEqual(data, before, "%s at %d" % (command, w))
                self.assertEqual(data[:4], GOLD, "%s leaves the left at %d" % (command, w))
                x, y = int(w * 0.8), w // 16  # near the top-right corner
                a, r, g, b = data[(y * w + x) * 4:][:4]
                self.assertTrue(a == 255 and r > 180 and g < 90 and b < 90,
                                "%s: a red badge at %d, not %r" % (command, w, (a, r, g, b)))
            drawn[command] = pixmaps
        self.assertEqual(len({repr(p) for p in drawn.values()}), 3, "each count looks different")

        probe.send("count")
        props = watcher.props()
        self.assertEqual((props["IconName"], props["IconPixmap"]), ("com.orvane.movra", plain))

    def test_activate_and_the_menu_reach_their_callbacks_and_quit_ends_the_item(self):
        watcher = self.watcher()
        probe = self.shown_probe(watcher)
        self.assertIsNone(watcher.activate())
        probe.wait_event("activated")

        layout = watcher.layout()
        self.assertEqual(watcher.exported(), ["/StatusNotifierItem", "/StatusNotifierItem/Menu"])
        self.assertEqual([item["label"] for item in layout], MENU)
        for item in layout:
            self.assertEqual((item["enabled"], item["visible"], item["type"]),
                             (True, True, "standard"), item)
        ids = {item["label"]: item["id"] for item in layout}

        # A callback that throws stays in the probe: the next calls still arrive.
        probe.send("throwing")
        self.assertIsNone(watcher.click(ids["Settings…"]))
        probe.wait_event("menu", label="Settings…")
        self.assertIsNone(watcher.activate())
        probe.wait_count("activated", 2)

        # The probe ends its icon in the quit item's callback, as the program does.
        service = watcher.wait_event("registered")["service"]
        self.assertIsNone(watcher.click(ids["Quit Movra"]))
        probe.wait_event("menu", label="Quit Movra")
        probe.wait_event("destroyed")
        watcher.wait_event("item-gone", service=service)
        self.assertEqual(watcher.exported(), [], "nothing of the icon left on the bus")
        self.assertEqual([e["label"] for e in probe.events("menu")], ["Settings…", "Quit Movra"])
        self.assertEqual(probe.stop(), 0)

    def test_without_a_watcher_the_icon_is_not_shown_until_one_appears(self):
        probe = self.probe()
        probe.wait_event("host", value=False)
        self.assertEqual(probe.hosts(), [(False, False)])

        watcher = self.watcher()
        watcher.wait_event("registered")
        probe.wait_event("host", value=True)
        self.assertEqual(probe.hosts(), [(False, False), (True, True)])

    def test_a_watcher_without_a_host_takes_the_item_but_does_not_show_it(self):
        watcher = self.watcher(host=False)
        probe = self.probe()
        watcher.wait_event("registered")
        probe.wait_event("host", value=False)
        watcher.host(True)
        probe.wait_event("host", value=True)
        self.assertEqual(probe.hosts(), [(False, False), (True, True)])

    def test_the_tray_going_away_is_reported_and_its_return_shows_the_icon_again(self):
        # How the tray goes, and how it comes back.
        cases = {"the host unregisters": (lambda w: w.host(False), lambda w: w.host(True) or w),
                 "the watcher ends": (lambda w: w.stop(), lambda w: self.watcher())}
        for how, (go, come_back) in cases.items():
            with self.subTest(how):
                watcher = self.watcher()
                probe = self.shown_probe(watcher)
                go(watcher)
                probe.wait_event("host", value=False)
                watcher = come_back(watcher)
                probe.wait_count("host", 2, value=True)
                self.assertEqual(probe.hosts(), [(True, True), (False, False), (True, True)])
                # Registered with the watcher there now, once.
                service = watcher.wait_event("registered")["service"]
                self.assertEqual(
                    len([e for e in watcher.events() if e["event"] == "registered"]), 1)
                probe.send("destroy")
                watcher.wait_event("item-gone", service=service)
                probe.stop()
                watcher.stop()


if __name__ == "__main__":
    unittest.main()
