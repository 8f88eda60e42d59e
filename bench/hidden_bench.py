#!/usr/bin/python3
"""A hidden chat page's CPU: the program running in the background against the floor.

The chat page does what a chat client does while nobody looks: a timer every second that adds a
line to its list and sets its unread count (with --quiet it leaves the count alone, so that only
the engine's own cost is compared). Each program shows it, then hides its window,
and the CPU time (user + system) of its whole process tree is taken over a stretch of seconds.

  movra   running in the background (preferences.json: "background": true) with a tray of the
          tests' own on a session bus of its own (tests/e2e/tray_watcher.py); its window is
          closed, which hides it
  floor   bench/floor.cc ("movra_floor chat"), the same page in a bare WebKitGTK window, unmapped
          with xdotool, as a window the user has put away

Runs alternate. Needs root (mount namespace, port 443). Prints figures; passes or fails nothing.

  bench/hidden_bench.py [--runs 3] [--seconds 30] [--quiet] [--exe build/dev/native/movra]
                        [--floor build/dev/bench/movra_floor]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from tray_watcher import TrayWatcher  # noqa: E402

PAGE = harness.reporting_page("""
const counting = location.search !== '?quiet';
let n = 0;
const list = document.createElement('ol');
document.body.append(list);
setInterval(() => {
  const item = document.createElement('li');
  item.innerHTML = '<b>Ann</b> <time>' + new Date().toLocaleTimeString() + '</time> message ' + ++n;
  list.append(item);
  if (counting && navigator.setAppBadge) navigator.setAppBadge(n % 50);
}, 1000);
report({page: 'chat'});
""")


def tree_cpu_seconds(pid):
    """User + system time of `pid` and every process below it."""
    return harness.cpu_seconds([pid] + harness.descendants(pid))


def measure(app, seconds):
    before, start = tree_cpu_seconds(app.pid), time.monotonic()
    time.sleep(seconds)  # the stretch measured, not a wait for an event
    return (tree_cpu_seconds(app.pid) - before) / (time.monotonic() - start) * 1000


def hidden_movra(display, server, exe, seconds):
    profile = harness.Profile()
    os.makedirs(profile.data_dir, exist_ok=True)
    with open(os.path.join(profile.data_dir, "preferences.json"), "w") as f:
        f.write('{"background": true}')
    with harness.SessionBus() as bus:
        tray = TrayWatcher(bus)
        try:
            with harness.Movra(exe=exe, display=display, server=server, profile=profile,
                               bus=bus) as app:
                wid = app.window(60)
                server.wait_for_report({"page": "chat"}, timeout=60)
                tray.wait_event("registered")
                display.close_window(wid)
                harness.wait_for(lambda: not display.find_windows("Movra"), what="hidden")
                time.sleep(3)  # settling after the hide, not measured
                return measure(app, seconds)
        finally:
            tray.stop()
            profile.cleanup()


def hidden_floor(display, server, exe, seconds):
    with harness.Movra(exe=exe, args=["chat"], display=display, server=server) as app:
        wid = app.window(60)
        server.wait_for_report({"page": "chat"}, timeout=60)
        display.xdotool("windowunmap", "--sync", wid)
        time.sleep(3)  # settling after the hide, not measured
        return measure(app, seconds)


def main():
    build = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "dev")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    parser.add_argument("--floor", default=os.path.join(build, "bench", "movra_floor"))
    opts = parser.parse_args()
    figures = {"movra": [], "floor": []}
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", PAGE)
        if opts.quiet:  # the programs load /chat.html; it sends them on to the quiet page
            server.set_page("/chat.html", '<script>location.replace("/quiet.html?quiet")</script>')
            server.set_page("/quiet.html", PAGE)
        for run in range(opts.runs):
            for name in ("movra", "floor") if run % 2 == 0 else ("floor", "movra"):
                server.reset()
                go = hidden_movra if name == "movra" else hidden_floor
                exe = os.path.abspath(opts.exe if name == "movra" else opts.floor)
                figures[name].append(go(display, server, exe, opts.seconds))
                print("  run %d %-5s %6.1f ms/s" % (run + 1, name, figures[name][-1]), flush=True)
    movra, floor = (statistics.median(figures[n]) for n in ("movra", "floor"))
    print("hidden page%s, CPU of the process tree (median of %d runs of %g s):" %
          (" (quiet)" if opts.quiet else "", opts.runs, opts.seconds))
    print("  movra %.1f ms/s, floor %.1f ms/s: %.2fx the floor" % (movra, floor, movra / floor))


if __name__ == "__main__":
    main()
