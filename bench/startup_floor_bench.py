#!/usr/bin/python3
"""Start-up against the floor, interleaved, as ratios and as a traced timeline.

Each start has an empty profile and its own session bus. Every milestone is in ms from the
process start, as the median over the runs:

  in the process (bench/startup_probe.c, preloaded into both programs alike):
    loaded, toolkit ready, web view made, window mapped, network and web process loaded,
    loading page committed / finished, chat page committed / finished
  on the screen (tests/e2e/frames.py):  window shown (its first picture), loading page painted,
                                        chat page painted
  at the chat server:                   TLS connection up, GET /chat.html

The ratios are those of `GET /chat.html`, `chat page committed` and `chat page painted`. Also
printed: the stretches between milestones on the way to the chat page (each start's own,
median), the load average before the run (it waits for one under --idle, 0.5 by default) and
after it (the starts themselves raise it), the web processes and the requests for the chat page.

The floor is bench/floor.cc ("movra_floor chat"): a bare GTK + WebKitGTK program loading the
chat URL directly. --baseline adds a third program (for instance an earlier build) to the same
interleaving. Needs root (mount namespace, port 443). Usage:

  bench/startup_floor_bench.py [--runs 10] [--exe build/dev/native/movra]
                               [--floor build/dev/bench/movra_floor] [--baseline OTHER_EXE]
                               [--probe build/dev/bench/movra_startup_probe.so]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import frames  # noqa: E402
import harness  # noqa: E402

CHAT_KIND = "other:2040c0"
CHAT_PAGE = harness.reporting_page(
    "window.addEventListener('load', () => report({page: 'chat'}));",
    head="<style>html, body { background: #2040c0; }</style>")
CHAT_URL = "https://%s/chat.html" % harness.CHAT_HOST
RATIOS = ("GET /chat.html", "chat page committed", "chat page painted")
# The stretches of the path to the chat page, each a median of the per-start differences.
STRETCHES = (("toolkit ready", "web view made"), ("web view made", "web process loaded"),
             ("web process loaded", "loading page committed"),
             ("loading page committed", "GET /chat.html"),
             ("GET /chat.html", "chat page committed"),
             ("chat page committed", "chat page painted"))


ENGINE_PROCESSES = {"WebKitNetworkProcess": "network process loaded",
                    "WebKitWebProcess": "web process loaded"}


def probe_milestones(path, pid, exe):
    """{milestone: time} from the probe's log: the first of each."""
    found = {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split(" ", 3)
            if len(fields) < 3:
                continue
            t, what = int(fields[1]) / 1e9, fields[2]
            rest = fields[3] if len(fields) > 3 else ""
            if what == "loaded" and os.path.basename(rest) in ENGINE_PROCESSES:
                found.setdefault(ENGINE_PROCESSES[os.path.basename(rest)], t)
                continue
            if int(fields[0]) != pid:
                continue
            if what == "loaded":
                if rest != exe:
                    continue
            elif what in ("committed", "finished"):
                page = "chat page" if rest == CHAT_URL else (
                    "loading page" if not rest.startswith(("https:", "http:")) else None)
                if not page:
                    continue
                what = "%s %s" % (page, what)
            else:
                what = " ".join(fields[2:])
            found.setdefault(what, t)
    return found


def one_start(display, server, exe, args, probe):
    server.reset()
    log = tempfile.NamedTemporaryFile(prefix="movra-probe-", delete=False)
    log.close()
    env = {"LD_PRELOAD": probe, "MOVRA_STARTUP_PROBE": log.name,
           "MOVRA_STARTUP_PROBE_PROGRAM": os.path.realpath(exe)}
    try:
        with frames.FrameWatch(display.name) as watch:
            with harness.Movra(exe=exe, args=args, display=display, server=server, env=env) as app:
                request = server.wait_for_request("/chat.html", timeout=60)
                watch.wait_for(CHAT_KIND, timeout=60)
                server.wait_for_report({"page": "chat"}, timeout=60)
                time.sleep(0.2)
                processes = [harness.process_name(p) for p in harness.descendants(app.pid)]
                times = probe_milestones(log.name, app.pid, os.path.realpath(exe))
                times["GET /chat.html"] = request.time
                if server.handshakes:
                    times["TLS connection up"] = server.handshakes[0]
                if watch.frames():
                    times["window shown (%s)" % watch.frames()[0][1]] = watch.frames()[0][0]
                for kind, name in (("loading", "loading page painted"),
                                   (CHAT_KIND, "chat page painted")):
                    if watch.first(kind) is not None:
                        times[name] = watch.first(kind)
                return {"ms": {k: (t - app.started_at) * 1000 for k, t in times.items()},
                        "web processes": processes.count("WebKitWebProcess"),
                        "chat requests": len(server.requests_for("/chat.html"))}
    finally:
        os.unlink(log.name)


def report(runs, load_before, load_after):
    names = list(runs)
    medians = {n: {} for n in names}
    for n in names:
        keys = {k for r in runs[n] for k in r["ms"]}
        for k in keys:
            values = [r["ms"][k] for r in runs[n] if k in r["ms"]]
            medians[n][k] = statistics.median(values)
    print("load average (1 min): %.2f before the run, %.2f after it" % (load_before, load_after))
    print("start-up, %d interleaved starts each, medians in ms from the process start:"
          % len(runs["floor"]))
    print("  %-44s" % "milestone" + "".join("%10s" % n for n in names))
    rows = sorted({k for n in names for k in medians[n]},
                  key=lambda k: medians["movra"].get(k, medians["floor"].get(k, 0)))
    for k in rows:
        cells = "".join("%10s" % ("%.0f" % medians[n][k] if k in medians[n] else "-")
                        for n in names)
        print("  %-44s%s" % (k, cells))
    print("  stretches (median of each start's own):")
    for a, b in STRETCHES:
        cells = ""
        for n in names:
            d = [r["ms"][b] - r["ms"][a] for r in runs[n] if a in r["ms"] and b in r["ms"]]
            cells += "%10s" % ("%.0f" % statistics.median(d) if d else "-")
        print("  %-44s%s" % ("%s -> %s" % (a, b), cells))
    for n in names:
        print("  %-9s web processes %s, chat requests %s"
              % (n, sorted({r["web processes"] for r in runs[n]}),
                 sorted({r["chat requests"] for r in runs[n]})))
    for n in names:
        if n == "floor":
            continue
        print("  ratio %s / floor: %s" % (n, ", ".join(
            "%s %.3f" % (k, medians[n][k] / medians["floor"][k])
            for k in RATIOS if k in medians[n] and k in medians["floor"])))
        spread = [r["ms"]["chat page committed"] / f["ms"]["chat page committed"]
                  for r, f in zip(runs[n], runs["floor"])
                  if "chat page committed" in r["ms"] and "chat page committed" in f["ms"]]
        if spread:
            print("  %s / floor, chat page committed, per round: %s"
                  % (n, " ".join("%.2f" % s for s in spread)))


def wait_until_idle(bound, patience=600):
    """The 1-minute load average once it is below `bound` (or after `patience` seconds)."""
    deadline = time.monotonic() + patience
    while os.getloadavg()[0] >= bound and time.monotonic() < deadline:
        print("waiting for an idle machine: load average %.2f" % os.getloadavg()[0],
              file=sys.stderr, flush=True)
        time.sleep(15)
    return os.getloadavg()[0]


def main():
    build = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "dev")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    parser.add_argument("--floor", default=os.path.join(build, "bench", "movra_floor"))
    parser.add_argument("--probe", default=os.path.join(build, "bench", "movra_startup_probe.so"))
    parser.add_argument("--baseline")
    parser.add_argument("--idle", type=float, default=0.5,
                        help="wait (up to 10 minutes) for a 1-minute load average below this")
    opts = parser.parse_args()
    load_before = wait_until_idle(opts.idle)
    probe = os.path.abspath(opts.probe)
    if not os.path.exists(probe):
        sys.exit("no start-up probe at %s: build the movra_startup_probe target" % probe)
    contestants = {"movra": (os.path.abspath(opts.exe), []),
                   "floor": (os.path.abspath(opts.floor), ["chat"])}
    if opts.baseline:
        contestants["baseline"] = (os.path.abspath(opts.baseline), [])
    runs = {name: [] for name in contestants}
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", CHAT_PAGE)
        for name in contestants:  # warms the file cache, not counted
            one_start(display, server, *contestants[name], probe)
        for run in range(opts.runs):
            names = list(contestants)
            names = names[run % len(names):] + names[:run % len(names)]
            for name in names:
                runs[name].append(one_start(display, server, *contestants[name], probe))
        load_after = os.getloadavg()[0]
    report(runs, load_before, load_after)


if __name__ == "__main__":
    main()
