"""What the remote chat page can and cannot do with the built-in origin, the zoom keys, and how
its page is drawn on a machine without a GPU."""

import glob
import time
import unittest

from harness import MovraTestCase, descendants, process_name, reporting_page, wait_for

BUILTIN = "app://localhost/index.html"
# The loading page always hands over to /chat.html: were a built-in page ever shown again, inside
# a frame or the whole window, the server would see /chat.html asked for a second time.
SETTLE = 3.0


def thread_names(pid):
    names = []
    for comm in glob.glob("/proc/%d/task/*/comm" % pid):
        try:
            with open(comm) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class ChatPageTest(MovraTestCase):
    def chat_requests(self):
        return [r for r in self.server.requests if r.method == "GET" and r.path == "/chat.html"]

    def test_cannot_frame_fetch_or_navigate_to_the_builtin_origin(self):
        cases = {
            "frame": """
              const f = document.createElement('iframe');
              f.src = '%s';
              document.body.appendChild(f);
              setTimeout(() => {
                let readable = false;
                try { readable = !!f.contentDocument && f.contentDocument.URL === '%s'; } catch (e) {}
                report({case: 'frame', readable});
              }, 1500);""" % (BUILTIN, BUILTIN),
            "fetch": """
              fetch('%s').then((r) => r.text()).then(
                (t) => report({case: 'fetch', loaded: true, length: t.length}),
                (e) => report({case: 'fetch', loaded: false}));""" % BUILTIN,
            "navigate": """
              if (!sessionStorage.getItem('tried')) {
                sessionStorage.setItem('tried', '1');
                report({case: 'navigate'}).then(() => { location.href = '%s'; });
              }""" % BUILTIN,
        }
        for name, script in cases.items():
            with self.subTest(case=name):
                self.server.reset()
                self.server.set_page("/chat.html", reporting_page(script))
                app = self.launch()
                app.window()
                report = self.server.wait_for_report({"case": name})
                time.sleep(SETTLE)
                self.assertEqual(len(self.chat_requests()), 1, "a built-in page was shown again")
                if name == "frame":
                    self.assertFalse(report["readable"])
                if name == "fetch":
                    self.assertFalse(report["loaded"], report)
                app.kill()

    def test_zoom_keys_reach_the_page_but_do_not_zoom(self):
        self.server.set_page("/chat.html", reporting_page("""
            const sizes = () => ({width: window.innerWidth, ratio: window.devicePixelRatio});
            window.addEventListener('load', () => report({when: 'load', ...sizes()}));
            let keys = 0;
            window.addEventListener('keydown', (e) => {
              if (!e.ctrlKey || !['+', '=', '-', '0'].includes(e.key)) return;
              keys += 1;
              const n = keys;
              setTimeout(() => report({when: 'key', n, ...sizes()}), 300);
            });"""))
        app = self.launch()
        wid = app.window()
        before = self.server.wait_for_report({"when": "load"})
        self.assertEqual(before["width"], 1200)
        for n, key in enumerate(["ctrl+plus", "ctrl+plus", "ctrl+minus", "ctrl+0"], start=1):
            self.display.key(wid, key)
            after = self.server.wait_for_report({"when": "key", "n": n})
            self.assertEqual((after["width"], after["ratio"]), (before["width"], before["ratio"]),
                             key)


class DrawingTest(MovraTestCase):
    @unittest.skipIf(glob.glob("/dev/dri/renderD*"), "this machine has a GPU to render on")
    def test_without_a_gpu_the_page_is_drawn_without_a_gl(self):
        # The only GL here is Mesa's llvmpipe, whose threads are named after it. The engine's
        # compositing would start it in the page's process; painting without it must still draw
        # a page whose square turns all the while.
        self.server.set_page("/chat.html", reporting_page("""
            const style = document.createElement('style');
            style.textContent = '@keyframes turn { to { transform: rotate(1turn); } }';
            const box = document.createElement('div');
            box.style.cssText = 'position: fixed; left: 100px; top: 100px; width: 200px; ' +
              'height: 200px; background: #00c000; animation: turn 1s linear infinite; ' +
              'will-change: transform';
            document.head.append(style);
            document.body.append(box);
            requestAnimationFrame(() => requestAnimationFrame(() => report({page: 'chat'})));
        """))
        app = self.launch()
        x, y, _, _ = self.display.geometry(app.window())
        self.server.wait_for_report({"page": "chat"})
        wait_for(lambda: self.display.screenshot().pixel(x + 200, y + 200) == (0, 192, 0),
                 what="the turning square drawn")
        pages = [p for p in descendants(app.pid) if process_name(p) == "WebKitWebProcess"]
        self.assertTrue(pages)
        for pid in pages:
            self.assertFalse([t for t in thread_names(pid) if t.startswith("llvmpipe")],
                             "the page's process started a GL")


if __name__ == "__main__":
    unittest.main()
