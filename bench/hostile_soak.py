#!/usr/bin/python3
"""Figures of the program against hostile and clumsy pages, in the real engine under Xvfb with
the end-to-end harness's loopback chat server (the test build, movra_fixture):

  oversized  the calls of the test page hostile/settle.html one by one (messages at and over the
             64 MiB limit, 256 MiB, 1 GiB, raw ones past the page API, ...): how long the page
             waited, the program's main-thread CPU time, and its peak resident memory over what
             it held before the call
  soak       a remote page framed in a built-in page calls invoke in a loop with valid, refused
             and malformed messages, opens and closes frames and sends them to built-in-looking
             addresses (tests/e2e/soak.py), while the built-in page calls greet twice a second:
             the program's resident memory over time, its growth after the first minute, and
             how the built-in page's calls were answered

Needs root (mount namespace, port 443). Usage:

  bench/hostile_soak.py [--minutes 5] [--exe build/dev/tests/e2e/movra_fixture] [--no-oversized]
"""

import argparse
import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import soak  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def main_thread_cpu(pid):
    """User + system CPU seconds of the process's main thread."""
    with open("/proc/%d/task/%d/stat" % (pid, pid), "rb") as f:
        stat = f.read()
    fields = stat[stat.rindex(b")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def oversized(display, server, exe):
    """Runs settle.html with a sample of the program at each of its marks."""
    server.reset()
    server.set_page("/plan.json", json.dumps({"calls": [], "frames": ["hostile/settle.html"]}),
                    content_type="application/json")
    marks = {}
    lock = threading.Lock()
    app_box = {}

    def mark(request):
        what = urllib.parse.unquote(request.path.split("?", 1)[1])
        pid = app_box["app"].pid
        with lock:
            if what.startswith("before "):
                # Peak resident memory counts from here on.
                with open("/proc/%d/clear_refs" % pid, "w") as f:
                    f.write("5")
            marks[what] = {"cpu": main_thread_cpu(pid),
                           "rss": harness.status_kib(pid, "VmRSS"),
                           "hwm": harness.status_kib(pid, "VmHWM")}
        return 204, {}, b""

    server.route("/mark", mark)
    with harness.Movra(exe=exe, display=display, server=server) as app:
        app_box["app"] = app
        report = server.wait_for_report({"page": "settle"}, timeout=600)
    print("oversized and unusual calls (main thread and peak memory of the program itself)")
    print("  %-34s %-44s %9s %12s %14s" % ("call", "outcome", "page ms", "main thread", "peak extra"))
    for name, outcome in report["results"].items():
        before, after = marks.get("before " + name), marks.get("after " + name)
        if outcome == "pending":
            text, ms = "pending after 60 s", "-"
        else:
            text = ("answered" if outcome["ok"] else outcome["error"])[:44]
            ms = str(outcome.get("ms", "-"))
        cpu = "%8.3f s" % (after["cpu"] - before["cpu"]) if before and after else "-"
        peak = ("%9.1f MiB" % ((after["hwm"] - before["rss"]) / 1024)) if before and after else "-"
        print("  %-34s %-44s %9s %12s %14s" % (name, text, ms, cpu, peak))


def soak_run(display, server, exe, minutes):
    server.reset()
    seconds = int(minutes * 60)
    print("soak: %d s" % seconds)
    apps = []

    def launch():
        app = harness.Movra(exe=exe, display=display, server=server)
        apps.append(app)
        return app.start()

    try:
        figures = soak.run(server, launch, seconds, sample_every=10.0,
                           log=lambda line: print("  " + line, flush=True))
    finally:
        for app in apps:
            app.kill()
    samples = figures["samples"]
    after_minute = [s for s in samples if s[0] >= 60] or samples
    first, last = after_minute[0], samples[-1]
    peak = max(s[1] for s in after_minute)
    builtin, hostile = figures["builtin"], figures["hostile"]
    print("  movra RSS at %.0f s %.1f MiB, at the end %.1f MiB: growth %+.1f %% (peak %+.1f %%)"
          % (first[0], first[1] / 1024, last[1] / 1024, 100.0 * (last[1] - first[1]) / first[1],
             100.0 * (peak - first[1]) / first[1]))
    print("  all processes RSS at %.0f s %.1f MiB, at the end %.1f MiB: growth %+.1f %%"
          % (first[0], first[2] / 1024, last[2] / 1024, 100.0 * (last[2] - first[2]) / first[2]))
    print("  built-in page: %d calls, %d answered, slowest %d ms%s"
          % (builtin.get("calls", 0), builtin.get("answered", 0), builtin.get("slowest_ms", 0),
             (", wrong: %s" % builtin["wrong"]) if builtin.get("wrong") else ""))
    print("  hostile page: %s" % json.dumps(hostile.get("counts")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=5.0)
    parser.add_argument("--exe", default=harness.MOVRA_FIXTURE_EXE)
    parser.add_argument("--no-oversized", action="store_true")
    opts = parser.parse_args()
    exe = os.path.abspath(opts.exe)
    print("program: %s\nchat host: %s" % (exe, harness.CHAT_HOST))
    with harness.Display() as display, harness.ChatServer() as server:
        if not opts.no_oversized:
            oversized(display, server, exe)
        if opts.minutes > 0:
            soak_run(display, server, exe, opts.minutes)


if __name__ == "__main__":
    main()
