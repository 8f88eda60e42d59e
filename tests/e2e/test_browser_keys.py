"""The keys a browser gives the chat page, and what it gives it besides: find in the page with the
window's find bar (Ctrl+F, F3, Shift+F3, Enter, Shift+Enter, Escape), reload (F5, Ctrl+R,
Ctrl+Shift+R), back and forward (Alt+Left, Alt+Right), the print dialog (Ctrl+P and
window.print()), a video's full screen (under a window manager, evilwm), the file chooser of
<input type=file>, and an image pasted from the clipboard (xclip). The page sees each key first and
keeps a key it cancels; a key typed right after a paste reaches it after what was pasted."""

import ctypes
import hashlib
import os
import struct
import subprocess
import time
import unittest
import zlib

import a11y
from common import die_with_parent, run
from display import XConnection
from harness import MOVRA_FIXTURE_EXE, MovraTestCase, reporting_page, wait_for

# Reports {"event": ..., "seq": n}, numbered across reloads in the tab's session storage.
PAGE_SCRIPT = """
const send = (body) => {
  const seq = Number(sessionStorage.seq || 0) + 1;
  sessionStorage.seq = seq;
  return report({...body, seq});
};
const loads = Number(sessionStorage.loads || 0) + 1;
sessionStorage.loads = loads;
window.addEventListener('load', () => {
  const r = document.getElementById('second').getBoundingClientRect();
  send({event: 'load', loads, hash: location.hash, second: [r.left + 20, r.top + 20]});
});
window.addEventListener('popstate', () => send({event: 'popstate', hash: location.hash}));
window.addEventListener('blur', () => send({event: 'blur'}));
window.addEventListener('focus', () => send({event: 'focus'}));
window.addEventListener('keydown', (e) => {
  send({event: 'keydown', key: e.key, ctrl: e.ctrlKey});
  if (e.key === 'p' && !e.ctrlKey) {
    window.print();
    send({event: 'printed'});
  }
  if (e.key === 'f' && e.ctrlKey && document.body.dataset.cancel) e.preventDefault();
});
document.getElementById('cancel').addEventListener('click', () => {
  document.body.dataset.cancel = '1';
  send({event: 'cancelling'});
});
// The element of the page's selection whenever it changes (find selects each match).
let last = '';
setInterval(() => {
  const s = getSelection();
  const at = s.rangeCount && s.toString() ? s.anchorNode.parentElement.id + ':' + s.toString() : '';
  if (at !== last) {
    last = at;
    if (at) send({event: 'selection', at});
  }
}, 50);
"""

KEYS_PAGE = reporting_page(PAGE_SCRIPT, head="<style>p{margin:4px 8px}</style>").replace(
    "<script>",
    "<p id=a1>alpha one</p><p id=o1>omega</p><p id=a2>Alpha two</p><p id=a3>third ALPHA</p>"
    "<button id=cancel style='width:300px;height:60px'>cancel Ctrl+F</button>"
    "<a id=second href='#second' style='display:block;height:40px'>second</a><script>", 1)

FILE_PAGE = reporting_page("""
const input = document.getElementById('file');
input.addEventListener('cancel', () => report({event: 'cancel'}));
input.addEventListener('change', async () => {
  const f = input.files[0];
  const digest = await crypto.subtle.digest('SHA-256', await f.arrayBuffer());
  const sha256 = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  report({event: 'chosen', count: input.files.length, name: f.name, size: f.size, sha256});
  input.value = '';
});
window.addEventListener('load', () => report({event: 'load'}));
""").replace("<script>", "<input id=file type=file style='width:100%;height:400px'><script>", 1)

PASTE_PAGE = reporting_page("""
let n = 0;
const box = document.getElementById('box');
window.addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'v') report({event: 'keydown', n: n + 1});
});
document.addEventListener('paste', async (e) => {
  const seen = ++n;
  const items = Array.from(e.clipboardData.items, (i) => ({kind: i.kind, type: i.type}));
  const text = e.clipboardData.getData('text/plain');
  const files = [];
  for (const f of e.clipboardData.files) {
    let size = null;
    try {
      const bitmap = await createImageBitmap(f);
      size = [bitmap.width, bitmap.height];
    } catch (error) {
      size = String(error);
    }
    files.push({name: f.name, type: f.type, bytes: f.size, picture: size});
  }
  // What the paste put in the box, once it has.
  await new Promise((r) => setTimeout(r, 200));
  report({event: 'paste', n: seen, items, text, files, box: box.value});
  box.value = '';
});
window.addEventListener('load', () => report({event: 'load'}));
""").replace("<script>", "<textarea id=box style='width:600px;height:300px'></textarea>"
             "<script>", 1)

# Whether a key typed right after Ctrl+V reaches the page after the paste: each Enter reports how
# many pastes came before it and what the text box held, and empties the box.
ORDER_PAGE = reporting_page("""
let pastes = 0;
let enters = 0;
const box = document.getElementById('box');
document.addEventListener('paste', (e) => {
  pastes += 1;
  report({event: 'paste', n: pastes, files: Array.from(e.clipboardData.files, (f) => f.type)});
});
window.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  enters += 1;
  report({event: 'enter', n: enters, pastes, box: box.value});
  box.value = '';
});
window.addEventListener('load', () => report({event: 'load'}));
""").replace("<script>", "<textarea id=box style='width:600px;height:300px'></textarea>"
             "<script>", 1)


def bmp(width, height, rgb=(200, 30, 60)):
    """A 24-bit BMP picture of one colour."""
    row = bytes(reversed(rgb)) * width
    row += b"\0" * (-len(row) % 4)
    pixels = row * height
    return (b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835,
                          0, 0) + pixels)


def png(width, height, rgb=(200, 30, 60)):
    """A PNG picture of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class PageTestCase(MovraTestCase):
    def start(self, page, exe=None):
        self.server.set_page("/chat.html", page)
        self.seen = 0
        self.app = self.launch(exe=exe)
        self.wid = self.app.window()

    def press(self, *keys, window=None):
        """Real key presses (XTEST) in the window, which gets the focus first."""
        self.display.xdotool("windowfocus", "--sync", window or self.wid)
        self.display.xdotool("key", "--delay", 60, *keys)

    def expect(self, timeout=20, **fields):
        """The first report after the last one expected that has `fields`."""
        def match(r):
            return r.get("seq", 0) > self.seen and all(r.get(k) == v for k, v in fields.items())
        found = self.server.wait_for_report(match, timeout)
        self.seen = found["seq"]
        return found

    def dialog(self, title, timeout=20):
        """The one dialog named `title`, given the focus; it takes keys from then on."""
        found = wait_for(lambda: self.display.find_windows(title), timeout,
                         what="the dialog " + title)
        self.assertEqual(len(found), 1, title)
        self.display.xdotool("windowfocus", "--sync", found[0])
        a11y.active(self.display, title, timeout)
        return found[0]

    def clipboard(self, data, kind):
        """xclip owns the CLIPBOARD selection with `data` as `kind` and serves it until the test
        ends or another owner takes it."""
        self.clipped = getattr(self, "clipped", 0) + 1
        source = os.path.join(self.profile.root, "clipboard%d" % self.clipped)
        with open(source, "wb") as f:
            f.write(data)
        clip = subprocess.Popen(
            ["xclip", "-selection", "clipboard", "-t", kind, "-i", source, "-quiet"],
            env=self.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        self.addCleanup(clip.wait)
        self.addCleanup(clip.kill)
        served = lambda: run(["xclip", "-selection", "clipboard", "-o", "-t", kind],
                             env=self.display.env(), check=False).stdout == data
        wait_for(served, what="the clipboard to serve the test's " + kind)

    def gone(self, title):
        wait_for(lambda: not self.display.find_windows(title), what=title + " to close")


class BrowserKeysTest(PageTestCase):
    def bar_shown(self):
        """Whether the window's top right corner, where the find bar shows and the page is
        white, has anything drawn in it."""
        x, y, width, _ = self.display.geometry(self.wid)
        area = self.display.screenshot().crop(x + width - 520, y, 510, 70)
        return area.rgb.count(b"\xff") < len(area.rgb) - 500

    def find_bar(self):
        """The window's accessible tree, which holds the find bar while it shows."""
        found = a11y.windows(self.display, "^Movra$")
        self.assertEqual(len(found), 1)
        return found[0]

    def test_find_in_page(self):
        self.start(KEYS_PAGE)
        self.expect(event="load", loads=1)
        wait_for(lambda: not self.bar_shown(), what="the page's white corner")
        self.press("ctrl+f")
        self.expect(event="blur")  # the bar's entry has the focus
        wait_for(self.bar_shown, what="the find bar")
        self.display.xdotool("type", "--delay", 30, "ALPHA")
        # Case-insensitive, in page order, wrapping around both ways; "omega" is never a match.
        self.assertEqual(self.expect(event="selection")["at"], "a1:alpha")
        wait_for(lambda: self.find_bar().find(role="label", name="3 matches"),
                 what="the bar's count of matches")
        self.screenshot("find bar")
        for keys, at in [("Return", "a2:Alpha"), ("F3", "a3:ALPHA"), ("F3", "a1:alpha"),
                         ("shift+F3", "a3:ALPHA"), ("shift+Return", "a2:Alpha"),
                         ("ctrl+g", "a3:ALPHA")]:
            with self.subTest(keys=keys):
                self.press(keys)
                self.assertEqual(self.expect(event="selection")["at"], at)
        # Escape closes the bar and gives the page its focus back: the next key is the page's.
        self.press("Escape")
        self.expect(event="focus")
        self.screenshot("find bar closed")
        wait_for(lambda: not self.bar_shown(), what="the bar to go")
        self.press("z")
        self.expect(event="keydown", key="z")
        # F3 with the bar closed opens it again with its text.
        self.press("F3")
        self.expect(event="blur")
        wait_for(self.bar_shown, what="the find bar")
        self.press("Escape")
        self.expect(event="focus")
        # A page that cancels Ctrl+F keeps it: the key reaches it and no bar opens.
        x, y, _, _ = self.display.geometry(self.wid)
        self.display.click(x + 150, y + 160)
        self.expect(event="cancelling")
        self.press("ctrl+f")
        self.expect(event="keydown", key="f", ctrl=True)
        time.sleep(1)  # time for a bar that should not open to show
        self.assertFalse(self.bar_shown())
        self.assertFalse([r for r in self.server.reports
                          if r.get("event") == "blur" and r["seq"] > self.seen])

    def test_reload_back_and_forward(self):
        self.start(KEYS_PAGE)
        load = self.expect(event="load", loads=1)
        # The user follows a link within the page: an entry for Alt+Left to go back from.
        x, y, _, _ = self.display.geometry(self.wid)
        self.display.click(x + int(load["second"][0]), y + int(load["second"][1]))
        self.expect(event="popstate", hash="#second")
        # (keys, what the page reports, the server asked for the page again: None for not,
        # else whether the request bypasses the cache)
        cases = [
            ("alt+Left", {"event": "popstate", "hash": ""}, None),
            ("alt+Right", {"event": "popstate", "hash": "#second"}, None),
            ("F5", {"event": "load", "loads": 2, "hash": "#second"}, False),
            ("ctrl+r", {"event": "load", "loads": 3, "hash": "#second"}, False),
            ("ctrl+shift+r", {"event": "load", "loads": 4, "hash": "#second"}, True),
            ("shift+F5", {"event": "load", "loads": 5, "hash": "#second"}, True),
        ]
        for keys, report, bypass in cases:
            with self.subTest(keys=keys):
                before = len(self.server.requests)
                self.press(keys)
                self.expect(**report)
                pages = [r for r in self.server.requests[before:]
                         if r.method == "GET" and r.route == "/chat.html"]
                self.assertEqual(len(pages), 0 if bypass is None else 1)
                if pages:
                    self.assertEqual(pages[0].headers.get("cache-control") == "no-cache", bypass)

    def test_print_dialog(self):
        self.start(KEYS_PAGE)
        self.expect(event="load", loads=1)
        # Ctrl+P is the window's; plain "p" makes the page call window.print(). Each opens the
        # print dialog, Escape cancels it, and the page goes on.
        for keys in ("ctrl+p", "p"):
            with self.subTest(keys=keys):
                self.press(keys)
                dialog = self.dialog("^Print$")
                self.screenshot("print dialog " + keys)
                self.press("Escape", window=dialog)
                self.gone("^Print$")
                if keys == "p":
                    self.expect(event="printed")
                self.press("x")
                self.expect(event="keydown", key="x")
        self.assertTrue(self.app.running())


CHOOSER = "^(Open File|Select File|File Upload)$"


class AttachmentsTest(PageTestCase):
    def test_file_chooser(self):
        body = os.urandom(3000) + "caf\u00e9 \u2603\n".encode()
        path = os.path.join(self.profile.home, "notes \u00e9t\u00e9.bin")
        with open(path, "wb") as f:
            f.write(body)
        self.start(FILE_PAGE)
        self.server.wait_for_report({"event": "load"})
        x, y, _, _ = self.display.geometry(self.wid)
        # Cancelled first, then chosen: the chooser is the platform's, driven by keyboard.
        for answer in ("cancel", "choose"):
            with self.subTest(answer=answer):
                self.display.click(x + 300, y + 200)
                chooser = self.dialog(CHOOSER)
                if answer == "cancel":
                    self.press("Escape", window=chooser)
                    self.gone(CHOOSER)
                    self.server.wait_for_report({"event": "cancel"})
                    continue
                # The path is pasted into the location entry: typing it would make xdotool bind
                # a spare key to each letter outside the keymap (é) for the moment of its press,
                # and a program that reads the key after that moment gets another letter or none.
                self.clipboard(path.encode(), "UTF8_STRING")
                self.press("ctrl+l", window=chooser)
                focused = lambda: a11y.active(self.display, CHOOSER).focused()
                wait_for(lambda: getattr(focused(), "role", None) == "text",
                         what="the location entry")
                self.press("ctrl+v", window=chooser)
                wait_for(lambda: getattr(focused(), "text", None) == path,
                         what="the location entry to hold " + path)
                self.press("Return", window=chooser)
                self.gone(CHOOSER)
        chosen = self.server.wait_for_report({"event": "chosen"})
        self.assertEqual(chosen, {"event": "chosen", "count": 1, "name": os.path.basename(path),
                                  "size": len(body), "sha256": hashlib.sha256(body).hexdigest()})

    def test_pasted_image_is_a_file(self):
        self.start(PASTE_PAGE)
        self.server.wait_for_report({"event": "load"})
        x, y, _, _ = self.display.geometry(self.wid)
        picture = png(7, 5)
        # (what the clipboard holds, its type, the file the page gets or None, the text it gets)
        cases = [
            (picture, "image/png", {"name": "image.png", "type": "image/png",
                                    "bytes": len(picture), "picture": [7, 5]}, ""),
            # Another format reaches the page as PNG.
            (bmp(3, 9), "image/bmp", {"name": "image.png", "type": "image/png",
                                      "picture": [3, 9]}, ""),
            # Text is the engine's to paste, as always.
            ("caf\u00e9 au lait".encode(), "UTF8_STRING", None, "caf\u00e9 au lait"),
        ]
        for n, (data, kind, file, text) in enumerate(cases, start=1):
            with self.subTest(kind=kind):
                self.clipboard(data, kind)
                self.display.click(x + 200, y + 120)  # into the text box
                self.press("ctrl+v")
                self.server.wait_for_report({"event": "keydown", "n": n})
                pasted = self.server.wait_for_report({"event": "paste", "n": n})
                self.assertEqual(pasted["text"], text)
                if file is None:
                    self.assertEqual(pasted["files"], [])
                    self.assertEqual(pasted["box"], text)
                    continue
                self.assertIn({"kind": "file", "type": "image/png"}, pasted["items"])
                self.assertEqual(len(pasted["files"]), 1, pasted)
                got = pasted["files"][0]
                self.assertEqual({k: got[k] for k in file}, file)
                self.assertEqual(pasted["box"], "")

    def test_keys_typed_after_a_paste_wait_for_it(self):
        self.start(ORDER_PAGE)
        self.server.wait_for_report({"event": "load"})
        x, y, _, _ = self.display.geometry(self.wid)
        # (what the clipboard holds, its type, how many times Ctrl+V is pressed, the types of
        # the files each paste gets, the text the pastes put in the box)
        cases = [
            (png(7, 5), "image/png", 1, ["image/png"], ""),
            (bmp(3, 9), "image/bmp", 1, ["image/png"], ""),
            ("caf\u00e9 au lait".encode(), "UTF8_STRING", 1, [], "caf\u00e9 au lait"),
            # A second paste waits behind the first, and Enter behind both.
            (png(4, 4), "image/png", 2, ["image/png"], ""),
            ("ab".encode(), "UTF8_STRING", 2, [], "abab"),
        ]
        pastes = 0
        for n, (data, kind, times, files, text) in enumerate(cases, start=1):
            with self.subTest(kind=kind, times=times):
                self.clipboard(data, kind)
                self.display.click(x + 200, y + 120)  # into the text box
                # Enter right behind Ctrl+V, as a chat's user pastes and sends.
                self.display.xdotool("key", "--delay", 0, *["ctrl+v"] * times, "Return")
                enter = self.server.wait_for_report({"event": "enter", "n": n})
                pastes += times
                self.assertEqual((enter["pastes"], enter["box"]), (pastes, text), "the paste first")
                for seen in range(pastes - times + 1, pastes + 1):
                    pasted = self.server.wait_for_report({"event": "paste", "n": seen})
                    self.assertEqual(pasted["files"], files)

    def test_keys_wait_while_the_clipboard_does_not_answer(self):
        self.start(ORDER_PAGE)
        self.server.wait_for_report({"event": "load"})
        x, y, _, _ = self.display.geometry(self.wid)
        # An owner of the clipboard that never answers: the toolkit waits for it (up to 30 s).
        owner = XConnection(self.display.name)
        self.addCleanup(owner.close)
        lib = owner.lib
        lib.XCreateSimpleWindow.argtypes = ([ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2
                                            + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2)
        lib.XCreateSimpleWindow.restype = ctypes.c_ulong
        lib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                           ctypes.c_ulong]
        window = lib.XCreateSimpleWindow(owner.dpy, lib.XDefaultRootWindow(owner.dpy), 0, 0, 1,
                                         1, 0, 0, 0)
        lib.XSetSelectionOwner(owner.dpy, lib.XInternAtom(owner.dpy, b"CLIPBOARD", 0), window, 0)
        lib.XSync(owner.dpy, 0)
        self.display.click(x + 200, y + 120)
        self.display.xdotool("key", "--delay", 0, "ctrl+v", "Return", "a", "Return")
        time.sleep(1)  # time for keys that should wait to reach the page
        self.assertFalse([r for r in self.server.reports if r.get("event") == "enter"])
        # The window closes with the paste and the keys behind it still waiting.
        self.assertEqual(self.app.close(), 0)
        self.assertFalse([r for r in self.server.reports if r.get("event") in ("enter", "paste")])


class FullscreenTest(PageTestCase):
    def property(self, name, wid=None):
        """A property of the window (of the root window without one) as xprop prints it; ""
        while it has none."""
        where = ["-id", str(wid)] if wid else ["-root"]
        out = run(["xprop", *where, name], env=self.display.env(), check=False).stdout.decode()
        return "" if "not found" in out else out

    def test_video_fullscreen_and_back(self):
        # Full screen is the window manager's to grant: evilwm here, on the test's own display.
        # Its default font is not among Xvfb's own; "fixed" is.
        wm = subprocess.Popen(["evilwm", "-fn", "fixed"], env=self.display.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=die_with_parent)
        self.addCleanup(wm.wait)
        self.addCleanup(wm.kill)
        wait_for(lambda: wm.poll() is not None or self.property("_NET_SUPPORTING_WM_CHECK"),
                 what="the window manager")
        self.assertIsNone(wm.poll(), "evilwm ended")
        self.server.set_page("/plan.json", '{"calls": [], "frames": ["keys/fullscreen.html"]}',
                             content_type="application/json")
        self.app = self.launch(exe=MOVRA_FIXTURE_EXE)
        self.wid = self.app.window()
        ready = self.server.wait_for_report({"page": "fullscreen", "ready": True})
        self.assertNotIn("failure", ready)
        wait_for(lambda: "Normal" in self.property("WM_STATE", self.wid),
                 what="the window manager to manage the window")
        before = self.display.geometry(self.wid)
        screen = self.display.size[:2]
        self.assertNotEqual(before[2:], screen)
        bx, by = ready["button"]
        self.display.click(before[0] + bx, before[1] + by)
        full = self.server.wait_for_report({"page": "fullscreen", "n": 1})
        self.assertEqual((full["element"], full["service"]), (True, True), full)
        self.assertEqual((full["width"], full["height"]), screen)
        wait_for(lambda: self.display.geometry(self.wid) == (0, 0) + screen,
                 what="the window to cover the screen")
        self.screenshot("fullscreen")
        self.press("Escape")
        back = self.server.wait_for_report({"page": "fullscreen", "n": 2})
        self.assertEqual((back["element"], back["service"]), (False, False), back)
        wait_for(lambda: self.display.geometry(self.wid) == before,
                 what="the window as it was, %r" % (before,))


if __name__ == "__main__":
    unittest.main()
