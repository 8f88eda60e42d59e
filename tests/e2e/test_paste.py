"""What is pasted reaches the page before the keys typed right after it. The window asks the
clipboard what it holds before a paste goes on (an image becomes a file), so the keys that follow
Ctrl+V wait behind it: a chat that sends on Enter sends the message with what was pasted in it."""

import os
import signal
import time
import unittest

from harness import reporting_page, wait_for
from test_browser_keys import PageTestCase, png

# Enter sends: the page reports the text box and the files pasted since the last send, numbered
# (reports may reach the server in another order).
SEND_PAGE = reporting_page("""
const box = document.getElementById('box');
let files = 0;
let sent = 0;
document.addEventListener('paste', (e) => { files += e.clipboardData.files.length; });
box.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  report({event: 'send', n: ++sent, text: box.value, files});
  box.value = '';
  files = 0;
});
window.addEventListener('load', () => report({event: 'load'}));
""").replace("<script>", "<textarea id=box style='width:600px;height:300px'></textarea><script>", 1)


class PasteThenEnterTest(PageTestCase):
    def test_the_keys_after_a_paste_come_after_what_it_pastes(self):
        self.start(SEND_PAGE)
        self.server.wait_for_report({"event": "load"})
        x, y, _, _ = self.display.geometry(self.wid)
        self.display.click(x + 200, y + 120)  # into the text box
        # (what the clipboard holds, its type, what the page sends on Enter)
        cases = [
            (png(6, 4), "image/png", {"text": "", "files": 1}),
            ("caf\u00e9 au lait".encode(), "UTF8_STRING", {"text": "caf\u00e9 au lait", "files": 0}),
        ]
        for n, (data, kind, sent) in enumerate(cases, start=1):
            with self.subTest(kind=kind):
                clip = self.clipboard(data, kind)
                before = len(self.server.reports)
                sends = lambda: sorted((r for r in self.server.reports[before:]
                                        if r.get("event") == "send"), key=lambda r: r["n"])
                # The clipboard's owner answers only once the keys are in: a slow owner, or a
                # typist quicker than the clipboard.
                os.kill(clip.pid, signal.SIGSTOP)
                try:
                    self.display.xdotool("windowfocus", "--sync", self.wid)
                    self.display.xdotool("key", "ctrl+v", "Return", "x", "Return")
                    time.sleep(0.5)  # nothing is sent while the paste waits
                    self.assertEqual(sends(), [])
                finally:
                    os.kill(clip.pid, signal.SIGCONT)
                wait_for(lambda: len(sends()) >= 2, what="two messages sent")
                first, second = sends()[:2]
                self.assertEqual({k: first[k] for k in sent}, sent, "message %d" % n)
                # The keys after it went on to the page too, in their order.
                self.assertEqual((second["text"], second["files"]), ("x", 0))

if __name__ == "__main__":
    unittest.main()
