#!/usr/bin/python3
"""Start-up figures of the real program under Xvfb, with the end-to-end harness's loopback chat
server standing in for the chat server:

  start -> GET /chat.html   from the program's process start to the chat page's request
  launch -> GET /chat.html  the same from the harness's launch (adds dbus-run-session)
  RSS                       resident memory of the program + WebKitWebProcess +
                            WebKitNetworkProcess, once the chat page has loaded and settled

"cold" runs each start with an empty profile; "warm" runs reuse the profile of a first run.
Needs root (mount namespace, port 443). Usage:

  bench/startup_bench.py [--runs N] [--exe build/dev/native/movra]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def one_run(display, server, exe, profile):
    server.reset()
    with harness.Movra(exe=exe, display=display, server=server, profile=profile) as app:
        chat = server.wait_for_request("/chat.html")
        server.wait_for_report({"page": "chat"})
        time.sleep(1.0)  # let the engine's processes settle after the load
        rss = app.rss()
        status = app.close()
        if status != 0:
            raise RuntimeError("the program ended with status %d" % status)
    return {"start": chat.time - app.started_at, "launch": chat.time - app.launched_at,
            "rss": rss}


def summary(name, runs):
    def row(label, values, unit, scale=1.0):
        values = [v * scale for v in values]
        print("  %-40s median %8.1f %s   min %8.1f   max %8.1f"
              % (label, statistics.median(values), unit, min(values), max(values)))
    print("%s (%d runs)" % (name, len(runs)))
    row("start -> GET /chat.html", [r["start"] for r in runs], "ms", 1000)
    row("launch -> GET /chat.html", [r["launch"] for r in runs], "ms", 1000)
    for key in ("movra", "WebKitWebProcess", "WebKitNetworkProcess", "total"):
        row("RSS " + key, [r["rss"][key] for r in runs], "MiB", 1 / 1024)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    opts = parser.parse_args()
    exe = os.path.abspath(opts.exe)
    print("program: %s\nchat host: %s" % (exe, harness.CHAT_HOST))

    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", harness.CHAT_PAGE)
        one_run(display, server, exe, None)  # warms the system's file cache, not counted
        cold = [one_run(display, server, exe, None) for _ in range(opts.runs)]
        profile = harness.Profile()
        try:
            one_run(display, server, exe, profile)
            warm = [one_run(display, server, exe, profile) for _ in range(opts.runs)]
        finally:
            profile.cleanup()
    summary("cold (empty profile)", cold)
    summary("warm (profile of an earlier run)", warm)


if __name__ == "__main__":
    main()
