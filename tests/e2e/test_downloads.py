"""Downloads started by the remote chat page are the user's decision: each asks with the save
dialog (GtkFileChooserDialog here: the native chooser falls back to it without a desktop portal),
nothing is written when the user cancels, an existing file is replaced only after the dialog's
overwrite confirmation, a name from the page never leaves the chosen folder, one dialog at a time,
and the window shows a running download."""

import os
import threading
import time
import unicodedata
import unittest
import urllib.parse

import a11y
from harness import MovraTestCase, reporting_page, wait_for

DIALOG = "^Save File$"
# The chooser's question before it replaces a file: an alert, named by its kind.
CONFIRMATION = "^Question$"

# Starts a download of each /file/<n> given in the page's query, one after another.
DOWNLOAD_PAGE = reporting_page("""
const names = new URLSearchParams(location.search).getAll('n');
for (const n of names) {
  const a = document.createElement('a');
  a.href = '/file/' + n;
  a.download = '';
  document.body.append(a);
  a.click();
}
report({page: 'chat', started: names});
// Then each name that GET /next answers.
(async () => {
  for (;;) {
    await new Promise((r) => setTimeout(r, 200));
    const answer = await fetch('/next').catch(() => null);
    const next = answer && answer.ok ? await answer.text() : '';
    if (!next) continue;
    const a = document.createElement('a');
    a.href = '/file/' + next;
    a.download = '';
    document.body.append(a);
    a.click();
  }
})();
""")


def attachment(body, filename):
    """A server answer that the engine takes as a download named `filename`."""
    quoted = urllib.parse.quote(filename.encode("utf-8"), safe="")
    return (200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": "attachment; filename*=UTF-8''" + quoted}, body)


class DownloadTest(MovraTestCase):
    chat_page = DOWNLOAD_PAGE

    def setUp(self):
        super().setUp()
        self.body = os.urandom(16) + b" the downloaded file\n"
        self.queue = []  # names that the page downloads next, last first
        self.server.route("/next", lambda request: (
            200, {"Content-Type": "text/plain"}, self.queue.pop() if self.queue else ""))
        self.home = self.profile.home

    def serve(self, name, filename, body=None):
        self.server.route("/file/" + name, attachment(self.body if body is None else body,
                                                      filename))

    def start(self, *names):
        query = "&".join("n=" + n for n in names)
        self.server.set_page("/chat.html?" + query, DOWNLOAD_PAGE)
        # The product asks for /chat.html: the start page's hand-off, then this page's query.
        self.server.set_page("/chat.html", "<script>location.replace('/chat.html?%s')</script>"
                             % query)
        self.app = self.launch()
        self.app.window()
        self.server.wait_for_report({"page": "chat"})

    def dialog(self, timeout=20):
        found = wait_for(lambda: self.display.find_windows(DIALOG), timeout,
                         what="the save dialog")
        self.assertEqual(len(found), 1, "one save dialog at a time")
        wid = found[0]
        self.display.xdotool("windowfocus", "--sync", wid)
        # The chooser takes keys once it has the focus, in its name field, which it fills with
        # the proposed name.
        focused = lambda: a11y.active(self.display, DIALOG).focused()
        wait_for(lambda: getattr(focused(), "role", None) == "text" and focused().text,
                 what="the proposed name in the focused name field")
        return wid

    def keys(self, *keys):
        self.display.xdotool("key", "--delay", 50, *keys)

    def type_path(self, path):
        self.keys("ctrl+a")
        self.display.xdotool("type", "--delay", 20, path)
        self.keys("Return")

    def dialog_gone(self):
        wait_for(lambda: not self.display.find_windows(DIALOG), what="the dialog to close")

    def files_with_body(self):
        """Every file under the profile whose contents are the download's."""
        found = []
        for folder, _, files in os.walk(self.profile.root):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    if os.path.getsize(path) == len(self.body):
                        with open(path, "rb") as f:
                            if f.read() == self.body:
                                found.append(path)
                except OSError:
                    pass
        return found

    def saved(self, path):
        def written():
            try:
                with open(path, "rb") as f:
                    return f.read() == self.body
            except OSError:
                return False
        return wait_for(written, what="the file at " + path)

    def test_cancel_writes_nothing(self):
        self.serve("a", "notes.txt")
        self.start("a")
        self.dialog()
        self.keys("Escape")
        self.dialog_gone()
        time.sleep(1)  # time for a file that should not be written to appear
        self.assertEqual(self.files_with_body(), [])

    def test_accept_writes_where_chosen(self):
        target = os.path.join(self.home, "chosen", "report copy.pdf")
        os.makedirs(os.path.dirname(target))
        self.serve("a", "report.pdf")
        self.start("a")
        self.dialog()
        self.type_path(target)
        self.dialog_gone()
        self.saved(target)
        self.assertEqual(self.files_with_body(), [target])

    def test_existing_file_is_replaced_only_after_confirmation(self):
        target = os.path.join(self.home, "notes.txt")
        with open(target, "wb") as f:
            f.write(b"the user's own notes\n")
        self.serve("a", "notes.txt")
        self.start("a")
        with self.display.watch_maps() as maps:
            chooser = self.dialog()
            for answer in ("Escape", "Return"):
                # The chooser proposes notes.txt in home, where it is. Saving, it asks before
                # replacing: Escape declines and leaves the file and the chooser open; asked
                # again, Return confirms.
                seen = len(maps.mapped())
                self.display.xdotool("windowfocus", "--sync", chooser)
                a11y.active(self.display, DIALOG)
                self.keys("Return")
                try:
                    confirm = wait_for(lambda: [w for w in maps.mapped()[seen:] if w != chooser],
                                       what="the overwrite confirmation")[0]
                finally:
                    self.screenshot("confirmation " + answer)
                self.display.xdotool("windowfocus", "--sync", confirm)
                question = a11y.active(self.display, CONFIRMATION)
                self.assertIn("already exists", " ".join(
                    n.text for n in question.find(role="label")))
                self.keys(answer)
                if answer == "Escape":
                    wait_for(lambda: not [w for w in a11y.windows(self.display, CONFIRMATION)
                                          if "showing" in w.states],
                             what="the confirmation to close")
                    time.sleep(1)  # time for a file that should not be replaced to be written
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"the user's own notes\n")
                    self.assertEqual(self.display.find_windows(DIALOG), [chooser])
        self.dialog_gone()
        self.saved(target)

    def test_page_names_stay_in_the_download_folder(self):
        # With XDG user folders the dialog starts in the download folder; without, in home.
        downloads = os.path.join(self.home, "Downloads")
        os.makedirs(downloads)
        with open(os.path.join(self.profile.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        # (name the server suggests, name proposed, or None where the engine already replaced
        # the name: then any safe name)
        cases = [
            ("../../.bashrc", "bashrc"),
            ("/etc/passwd", "passwd"),
            ("..\\..\\evil.txt", "evil.txt"),
            ("...hidden", "hidden"),
            ("..", None),
            ("tab\there\x01\x7f.txt", None),
            ("invoice\u202etxt.exe", None),
            ("  spaced name.txt  ", "spaced name.txt"),
            ("\u65e5\u672c \u00e9t\u00e9.txt", "\u65e5\u672c \u00e9t\u00e9.txt"),
            ("x" * 300 + ".tar.gz", None),
        ]
        for i, (suggested, expected) in enumerate(cases):
            self.serve(str(i), suggested)
        self.start()
        # One download at a time, the dialog answered with Enter: the name as proposed.
        for i, (suggested, expected) in enumerate(cases):
            with self.subTest(suggested=suggested):
                self.queue.append(str(i))
                self.dialog()
                self.keys("Return")
                self.dialog_gone()
                written = wait_for(self.files_with_body, what="the download")
                for path in written:
                    os.remove(path)
                self.assertEqual(len(written), 1, written)
                folder, name = os.path.split(written[0])
                self.assertEqual(folder, downloads)
                if expected is not None:
                    self.assertEqual(name, expected)
                self.assertFalse(name.startswith("."), name)
                self.assertLessEqual(len(name.encode()), 255)
                self.assertEqual([c for c in name if unicodedata.category(c) in
                                  ("Cc", "Cf", "Zl", "Zp")], [])

    def test_one_dialog_at_a_time(self):
        names = ["first.txt", "second.txt", "third.txt"]
        for n, name in zip("abc", names):
            self.serve(n, name)
        self.start("a", "b", "c")
        self.dialog()
        time.sleep(2)  # time for a second dialog that should not open to show
        self.assertEqual(len(self.display.find_windows(DIALOG)), 1)
        self.keys("Return")
        self.dialog_gone()
        # The others were refused while the one was open: no second dialog, nothing written.
        written = wait_for(self.files_with_body, what="the accepted download")
        time.sleep(2)  # time for a refused download to open a dialog or write anyway
        self.assertEqual(self.display.find_windows(DIALOG), [])
        self.assertEqual(self.files_with_body(), written)
        self.assertEqual(len(written), 1)
        self.assertIn(os.path.relpath(written[0], self.home), names)

    def test_window_shows_a_running_download(self):
        # Half of the file, then the rest once the test has seen the download running.
        rest = threading.Event()
        size = 4 << 20
        def halves():
            yield b"x" * (size // 2)
            rest.wait(30)
            yield b"x" * (size - size // 2)
        self.server.route("/file/a", lambda request: (
            200, {"Content-Type": "application/octet-stream", "Content-Length": str(size),
                  "Content-Disposition": "attachment; filename=big.bin"}, halves()))
        self.start("a")
        wid = self.app.window()
        x, y, width, height = self.display.geometry(wid)
        corner = lambda: self.display.screenshot().crop(x + width - 420, y + height - 70, 410, 60)
        # Pixels in which two pictures of the corner differ.
        differ = lambda a, b: sum(1 for i in range(0, len(a.rgb), 3)
                                  if a.rgb[i:i + 3] != b.rgb[i:i + 3])
        def settled():
            # The same picture half a second apart: the corner holds still.
            first = corner()
            time.sleep(0.5)
            return first if differ(first, corner()) == 0 else None
        self.dialog()
        self.keys("Return")
        self.dialog_gone()
        target = os.path.join(self.home, "big.bin")
        # Running: the rest of the file is held back.
        running = wait_for(settled, what="the corner while the download runs")
        self.assertLess(os.path.getsize(target) if os.path.exists(target) else 0, size)
        rest.set()
        wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == size,
                 what="the whole file")
        ended = corner()
        # Then the indicator goes: the corner settles into a picture without it, different from
        # both the running and the ended one (each showed the indicator).
        after = wait_for(lambda: (lambda p: p if differ(p, ended) > 1000 and differ(
            p, corner()) == 0 else None)(corner()), timeout=20, what="the indicator to go")
        self.assertGreater(differ(running, after), 1000)
        self.assertGreater(differ(ended, after), 1000)

if __name__ == "__main__":
    unittest.main()
