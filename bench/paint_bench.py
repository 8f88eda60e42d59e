#!/usr/bin/python3
"""First paint of the loading page: the program against the floor, in one run, interleaved.

  start -> first painted frame   from the process start to the first frame that shows the gold
                                 line on black (every frame is watched through the X DAMAGE
                                 extension: tests/e2e/frames.py)
  start -> GET /chat.html        the program's hand-off (the floor has none)

The floor is bench/floor.cc ("movra_floor paint"): the same window showing the same black page
with the gold line, and nothing else. The chat page is held back, so the program's loading page
stays; each start has an empty profile. Needs root (mount namespace, port 443). Usage:

  bench/paint_bench.py [--runs 10] [--exe build/dev/native/movra]
                       [--floor build/dev/bench/movra_floor]
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import frames  # noqa: E402
import harness  # noqa: E402


def one_start(display, server, exe, args):
    server.reset()
    server.hold("/chat.html")
    with frames.FrameWatch(display.name) as watch:
        with harness.Movra(exe=exe, args=args, display=display, server=server) as app:
            painted = watch.wait_for("loading", timeout=60) - app.started_at
            chat = server.requests_for("/chat.html")
            hand_off = chat[0].time - app.started_at if chat else None
            before = [k for _, k in watch.frames()]
            before = before[:before.index("loading")]
    return painted, hand_off, before


def main():
    build = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "dev")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    parser.add_argument("--floor", default=os.path.join(build, "bench", "movra_floor"))
    opts = parser.parse_args()
    contestants = {"movra": (os.path.abspath(opts.exe), []),
                   "floor": (os.path.abspath(opts.floor), ["paint"])}
    figures = {name: [] for name in contestants}
    hand_offs, odd = [], []
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", harness.CHAT_PAGE)
        one_start(display, server, *contestants["movra"])  # warms the file cache, not counted
        for run in range(opts.runs):
            names = list(contestants) if run % 2 == 0 else list(reversed(contestants))
            for name in names:
                painted, hand_off, before = one_start(display, server, *contestants[name])
                figures[name].append(painted)
                if name == "movra" and hand_off is not None:
                    hand_offs.append(hand_off)
                if any(k != "black" for k in before):
                    odd.append((name, run, before))
    print("first painted frame of the loading page, %d interleaved starts each (ms):" % opts.runs)
    for name, values in figures.items():
        print("  %-6s median %7.0f   min %7.0f   max %7.0f"
              % (name, statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000))
    ratio = statistics.median(figures["movra"]) / statistics.median(figures["floor"])
    print("  ratio movra / floor: %.2f" % ratio)
    if hand_offs:
        print("  movra start -> GET /chat.html: median %.0f ms" % (statistics.median(hand_offs) * 1000))
    print("frames other than black before the first paint: %s" % (odd or "none"))


if __name__ == "__main__":
    main()
