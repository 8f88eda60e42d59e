#!/usr/bin/python3
"""Start-up against the floor, in one run, interleaved:

  start -> GET /chat.html     from the process start to the chat page's request
  start -> chat page painted  to the first frame that shows the chat page (a blue test page)
  web processes               WebKitWebProcess processes once the chat page is shown

The floor is bench/floor.cc ("movra_floor chat"): a bare GTK + WebKitGTK program loading the
chat URL directly. --baseline adds a third program (for instance an earlier build) to the same
interleaving. Each start has an empty profile. Needs root (mount namespace, port 443). Usage:

  bench/startup_floor_bench.py [--runs 10] [--exe build/dev/native/movra]
                               [--floor build/dev/bench/movra_floor] [--baseline OTHER_EXE]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import frames  # noqa: E402
import harness  # noqa: E402

CHAT_KIND = "other:2040c0"
CHAT_PAGE = harness.reporting_page(
    "window.addEventListener('load', () => report({page: 'chat'}));",
    head="<style>html, body { background: #2040c0; }</style>")


def one_start(display, server, exe, args):
    server.reset()
    with frames.FrameWatch(display.name) as watch:
        with harness.Movra(exe=exe, args=args, display=display, server=server) as app:
            request = server.wait_for_request("/chat.html", timeout=60)
            shown = watch.wait_for(CHAT_KIND, timeout=60)
            server.wait_for_report({"page": "chat"}, timeout=60)
            time.sleep(0.2)
            processes = [harness.process_name(p) for p in harness.descendants(app.pid)]
            return {"request": request.time - app.started_at, "shown": shown - app.started_at,
                    "web processes": processes.count("WebKitWebProcess"),
                    "chat requests": len(server.requests_for("/chat.html"))}


def main():
    build = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "dev")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    parser.add_argument("--floor", default=os.path.join(build, "bench", "movra_floor"))
    parser.add_argument("--baseline")
    opts = parser.parse_args()
    contestants = {"movra": (os.path.abspath(opts.exe), []),
                   "floor": (os.path.abspath(opts.floor), ["chat"])}
    if opts.baseline:
        contestants["baseline"] = (os.path.abspath(opts.baseline), [])
    runs = {name: [] for name in contestants}
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", CHAT_PAGE)
        one_start(display, server, *contestants["movra"])  # warms the file cache, not counted
        for run in range(opts.runs):
            names = list(contestants)
            names = names[run % len(names):] + names[:run % len(names)]
            for name in names:
                runs[name].append(one_start(display, server, *contestants[name]))
    print("start-up, %d interleaved starts each, medians (ms):" % opts.runs)
    med = {}
    for name, rs in runs.items():
        med[name] = {k: statistics.median(r[k] for r in rs) for k in ("request", "shown")}
        print("  %-9s start -> GET /chat.html %6.0f   start -> chat page painted %6.0f   "
              "web processes %s   chat requests %s"
              % (name, med[name]["request"] * 1000, med[name]["shown"] * 1000,
                 sorted({r["web processes"] for r in rs}), sorted({r["chat requests"] for r in rs})))
    for name in runs:
        if name != "floor":
            print("  ratio %s / floor: GET /chat.html %.2f, chat page painted %.2f"
                  % (name, med[name]["request"] / med["floor"]["request"],
                     med[name]["shown"] / med["floor"]["shown"]))


if __name__ == "__main__":
    main()
