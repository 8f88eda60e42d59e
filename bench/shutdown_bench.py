#!/usr/bin/python3
"""How long a polite end takes: from the close button (a WM_DELETE_WINDOW message) to the
program's exit, with the chat page loaded,

  empty profile   a profile that holds only what one start leaves
  50 MB profile   a profile whose chat page has stored 50 MB in IndexedDB

and, with the empty profile, from the end of the session to the program's exit:

  X server gone     SIGTERM to the program's own Xvfb
  session bus gone  SIGTERM to the program's own dbus-daemon

The program waits at its end until the engine's processes have saved what pages stored and
ended (bounded); this is that wait plus the closing of the window. Needs root (mount namespace,
port 443). Usage:

  bench/shutdown_bench.py [--runs 10] [--exe build/dev/native/movra]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

FILL_PAGE = harness.reporting_page("""
const r = indexedDB.open('bench', 1);
r.onupgradeneeded = () => r.result.createObjectStore('blobs');
r.onsuccess = () => {
  const tx = r.result.transaction('blobs', 'readwrite');
  const chunk = 'x'.repeat(1024 * 1024);
  for (let i = 0; i < 50; i++) tx.objectStore('blobs').put(chunk + i, i);
  tx.oncomplete = () => report({page: 'chat', filled: true});
};
""")


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
        return stat[stat.rindex(b")") + 2:stat.rindex(b")") + 3] == b"Z"
    except OSError:
        return True


def one_close(display, server, exe, profile):
    server.reset()
    with harness.Movra(exe=exe, display=display, server=server, profile=profile) as app:
        server.wait_for_report({"page": "chat"}, timeout=60)
        time.sleep(0.5)
        window = app.window()
        started = time.monotonic()
        display.close_window(window)
        while not ended(app.pid):
            time.sleep(0.002)
        took = time.monotonic() - started
        status = app.wait(60)
        if status != 0:
            raise RuntimeError("the program ended with status %d: %s" % (status, app.stderr))
    return took


def one_session_end(server, exe, profile, what):
    """The time from ending the program's X server or session bus to the program's exit."""
    server.reset()
    with harness.Display() as display, harness.SessionBus() as bus:
        with harness.Movra(exe=exe, display=display, server=server, profile=profile,
                           bus=bus) as app:
            server.wait_for_report({"page": "chat"}, timeout=60)
            time.sleep(0.5)
            gone = display if what == "X server gone" else bus
            started = time.monotonic()
            gone.proc.terminate()
            while not ended(app.pid):
                time.sleep(0.002)
            took = time.monotonic() - started
            status = app.wait(60)
            if status != 0:
                raise RuntimeError("%s: the program ended with status %d: %s"
                                   % (what, status, app.stderr))
    return took


def size_mib(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total / (1 << 20)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    opts = parser.parse_args()
    exe = os.path.abspath(opts.exe)
    empty, full = harness.Profile(), harness.Profile()
    try:
        with harness.Display() as display, harness.ChatServer() as server:
            server.set_page("/chat.html", harness.CHAT_PAGE)
            one_close(display, server, exe, empty)
            server.set_page("/chat.html", FILL_PAGE)
            server.reset()
            with harness.Movra(exe=exe, display=display, server=server, profile=full) as app:
                server.wait_for_report({"filled": True}, timeout=120)
                app.close(120)
            server.set_page("/chat.html", harness.CHAT_PAGE)
            ends = ("X server gone", "session bus gone")
            figures = {name: [] for name in ("empty", "50 MB") + ends}
            for _ in range(opts.runs):
                figures["empty"].append(one_close(display, server, exe, empty))
                figures["50 MB"].append(one_close(display, server, exe, full))
                for what in ends:
                    figures[what].append(one_session_end(server, exe, empty, what))
        print("close button -> process exit, %d runs each (ms):" % opts.runs)
        for name, profile in (("empty", empty), ("50 MB", full)):
            values = figures[name]
            print("  %-6s profile (%5.1f MiB on disk): median %6.0f   min %6.0f   max %6.0f"
                  % (name, size_mib(profile.data_dir), statistics.median(values) * 1000,
                     min(values) * 1000, max(values) * 1000))
        print("end of the session -> process exit, empty profile, %d runs each (ms):" % opts.runs)
        for what in ends:
            values = figures[what]
            print("  %-16s median %6.0f   min %6.0f   max %6.0f"
                  % (what, statistics.median(values) * 1000, min(values) * 1000,
                     max(values) * 1000))
    finally:
        empty.cleanup()
        full.cleanup()


if __name__ == "__main__":
    main()
