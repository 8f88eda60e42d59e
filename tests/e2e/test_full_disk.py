"""A full disk never costs the user the data that the chat page stored: the program does not start
the engine on a profile whose disk has too little room, and a disk that fills while the page
writes keeps what was stored before."""

import json
import os
import secrets

from harness import MovraTestCase, SmallDisk, reporting_page, wait_for

DISK_MIB = 100
NEEDED = 64 << 20  # the margin the program asks for on the profile's file system

# Reports the cookie and the local-storage item that it finds; with a token, stores that token
# in both and reports again; with `burst`, then rewrites a counter and a 1 kB value every 20 ms.
PAGE = """
const token = %s, burst = %s;
(async () => {
  await report({phase: 'read', cookie: document.cookie, storage: localStorage.getItem('k')});
  if (!token) return;
  document.cookie = 'k=' + token + '; max-age=86400; path=/; secure; samesite=lax';
  localStorage.setItem('k', token);
  await report({phase: 'written', storage: localStorage.getItem('k')});
  if (!burst) return;
  let n = 0;
  setInterval(() => {
    try {
      localStorage.setItem('n', String(++n));
      localStorage.setItem('bulk', String(n).repeat(500));
    } catch (e) {
      report({phase: 'write failed', error: String(e)});
    }
  }, 20);
  setInterval(() => report({phase: 'burst', n}), 100);
})();
"""


class FullDiskTest(MovraTestCase):
    def setUp(self):
        super().setUp()
        self.disk = SmallDisk(self.profile.data_home, DISK_MIB).start()
        self.addCleanup(self.disk.stop)

    def launch_page(self, token=None, burst=False):
        self.server.reset()
        self.server.set_page("/chat.html", reporting_page(PAGE % (json.dumps(token), json.dumps(burst))))
        return self.launch(disk=self.disk)

    def store(self, token, burst=False):
        """A run whose page stores token; returns the running program."""
        app = self.launch_page(token, burst)
        self.assertEqual(self.server.wait_for_report({"phase": "written"})["storage"], token)
        wait_for(lambda: self.in_local_storage(token),
                 what="the token to reach the profile's local-storage file")
        return app

    def in_local_storage(self, token):
        folder = self.disk.path(os.path.join(self.profile.data_dir, "localstorage"))
        for name in os.listdir(folder) if os.path.isdir(folder) else ():
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            if token.encode() in data or token.encode("utf-16-le") in data:
                return True
        return False

    def profile_files(self):
        """Every folder and file of the profile, with each file's bytes and modification time."""
        root = self.disk.path(self.profile.data_dir)
        found = {}
        for folder, dirs, files in os.walk(root):
            for name in dirs:
                found[os.path.relpath(os.path.join(folder, name), root)] = "folder"
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = (f.read(), os.stat(path).st_mtime_ns)
        return found

    def assert_finds(self, token):
        """A fresh run finds token in the cookie and in local storage."""
        app = self.launch_page()
        self.assertEqual(self.server.wait_for_report({"phase": "read"}),
                         {"phase": "read", "cookie": "k=" + token, "storage": token})
        self.assertEqual(app.close(), 0, app.stderr)

    def test_a_full_disk_stops_the_start_and_leaves_the_profile_as_it_was(self):
        token = secrets.token_hex(8)
        self.assertEqual(self.store(token).close(), 0)
        before = self.profile_files()
        self.assertIn(os.path.join("localstorage", "https_%s_0.localstorage"
                                   % self.server.hostname), before)

        # Full to the brim, and short of the margin by a little.
        for leave, free in ((0, "0 bytes"), (NEEDED - (1 << 20), "63.0 MiB")):
            with self.subTest(free=free):
                self.disk.free()
                self.disk.fill(leave=leave)
                app = self.launch_page(secrets.token_hex(8))
                self.assertEqual(app.wait(), 101, app.stderr)
                self.assertIn("not enough free disk space for the web profile %s: "
                              % self.profile.data_dir, app.stderr)
                self.assertIn(free + " free, 64.0 MiB needed", app.stderr)
                self.assertEqual(self.server.requests, [], "the engine started")
                self.assertEqual(self.profile_files(), before)

        self.disk.free()
        self.assert_finds(token)

    def test_what_was_stored_survives_the_disk_filling_while_the_page_writes(self):
        token = secrets.token_hex(8)
        app = self.store(token, burst=True)
        self.server.wait_for_report({"phase": "burst"})
        self.disk.fill()
        # The page goes on writing on the full disk for a while, then the program ends politely.
        seen = self.server.wait_for_report({"phase": "burst"})["n"]
        wait_for(lambda: self.server.reports[-1].get("n", 0) > seen + 50,
                 what="the page to write on the full disk")
        self.assertEqual(self.disk.available(), 0)
        self.assertEqual(app.close(), 0, app.stderr)

        self.disk.free()
        self.assert_finds(token)

    def test_a_read_only_profile_still_fails_by_name_and_keeps_its_data(self):
        token = secrets.token_hex(8)
        self.assertEqual(self.store(token).close(), 0)
        before = self.profile_files()
        self.disk.remount("ro")
        app = self.launch_page(secrets.token_hex(8))
        self.assertEqual(app.wait(), 101, app.stderr)
        self.assertIn(self.profile.data_dir, app.stderr)
        self.assertNotIn("free disk space", app.stderr)
        self.assertEqual(self.profile_files(), before)

        self.disk.remount("rw")
        self.assert_finds(token)
