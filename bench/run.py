#!/usr/bin/python3
"""All of the program's benchmarks in one run, side by side, as ratios:

  start-up     process start -> GET /chat.html, movra vs the floor program, interleaved runs
  memory       resident memory of the process tree with the chat page loaded, movra vs floor
  bridge       `greet` calls per second from a built-in page, sequential and 1,000 in flight at
               once, through movra's page bridge vs a bare WebKit message handler (raw_bridge)
  soak         1,000,000 calls per run, half of them refused calls from a remote frame: runs
               finished, and the growth of the process tree's memory after the first 100,000
  messages     large messages one at a time (a valid one at the 64 MiB limit from a built-in page,
               one of 64 MiB from a remote frame that the permission check refuses, ones over
               the limit): the program's main-thread CPU, its longest stretch without a break,
               and its peak memory over what it held before
  assets       serving each built-in file (resolution + brotli decode), from assets_bench
  exe size     the stripped Windows executable vs the 1.5 MB budget

It builds what it needs first (cmake, the dev preset unless --build-dir says otherwise). It needs
root, like the end-to-end tests (a mount namespace and port 443 for the loopback chat server),
and prints figures; it passes or fails nothing.

  sudo bench/run.py [--rounds 5] [--soak-runs 1] [--soak-calls 1000000] [--only bridge,soak]
  sudo bench/run.py --asan --only soak      the soak on a build with AddressSanitizer
  sudo bench/run.py --only soak --soak-gc-log
                                            each soak run also prints the web process's garbage
                                            collections (JavaScriptCore's JSC_logGC, a diagnostic)
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import bridge_load  # noqa: E402
import harness  # noqa: E402

SECTIONS = ("startup", "memory", "bridge", "soak", "messages", "assets", "exe")
# The start-up floor: a bare GTK + WebKitGTK program of ours that loads the chat URL directly.
FLOOR_TARGET = "startup_floor"
EXE_BUDGET = 1.5e6
WIN_EXE = os.path.join(REPO, "build", "win", "native", "movra.exe")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ------------------------------------------------------------------------------------ building

class Build:
    def __init__(self, folder, asan):
        self.dir = folder
        self.asan = asan

    def configure(self):
        args = ["cmake", "-S", REPO, "-B", self.dir, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DSHELL_BACKEND=gtk"]
        if shutil.which("ccache"):
            args += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        if self.asan:
            flags = "-fsanitize=address -fno-omit-frame-pointer"
            args += ["-DCMAKE_CXX_FLAGS=" + flags, "-DCMAKE_C_FLAGS=" + flags,
                     "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address"]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)

    def has_target(self, target):
        out = subprocess.run(["cmake", "--build", self.dir, "--target", "help"], check=True,
                             capture_output=True, text=True).stdout
        return any(line.split(":")[0] == target for line in out.splitlines())

    def build(self, targets):
        log("building %s in %s" % (" ".join(targets), self.dir))
        subprocess.run(["cmake", "--build", self.dir, "-j2", "--target", *targets], check=True,
                       stdout=subprocess.DEVNULL)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


# ------------------------------------------------------------------------------------- figures

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(a, b):
    return "%.2fx" % (a / b) if a is not None and b else "-"


def row(name, ours, floor, unit, fmt="%.0f"):
    show = lambda v: (fmt % v + " " + unit) if v is not None else "not measured"  # noqa: E731
    print("  %-34s %18s %18s %8s" % (name, show(ours), show(floor), ratio(ours, floor)))


def header(title, ours="movra", floor="floor"):
    print("\n%s\n  %-34s %18s %18s %8s" % (title, "", ours, floor, "ratio"))


# --------------------------------------------------------------------- start-up and memory

def startup_run(display, server, exe):
    server.reset()
    with harness.Movra(exe=exe, display=display, server=server) as app:
        chat = server.wait_for_request("/chat.html")
        server.wait_for_report({"page": "chat"})
        time.sleep(1.0)  # the engine's processes settle after the load
        rss = app.rss()["total"]
        app.close()
    return chat.time - app.started_at, rss


def startup_and_memory(display, server, movra, floor, rounds):
    runs = {"movra": [], "floor": []}
    programs = [("movra", movra)] + ([("floor", floor)] if floor else [])
    startup_run(display, server, movra)  # warms the file cache; not counted
    for i in range(rounds):
        for name, exe in programs if i % 2 == 0 else reversed(programs):
            runs[name].append(startup_run(display, server, exe))
    return ({k: median([t for t, _ in v]) for k, v in runs.items()},
            {k: median([m for _, m in v]) for k, v in runs.items()})


# ------------------------------------------------------------------------------------- bridge

THROUGHPUT = dict(calls=20000, block=20000, sequential=10000, batch=1000, every=10**9)


def bridge_movra(display, server, fixture, shape):
    server.reset()
    bridge_load.plan(server, **shape)
    with harness.Movra(exe=fixture, display=display, server=server) as app:
        result = bridge_load.watch(server, app, frame=False)["bridge"]
        app.close()
    return result


def bridge_raw(display, raw, shape):
    env = dict(os.environ, DISPLAY=display.name)
    out = subprocess.run(["dbus-run-session", "--", raw, "--load", bridge_load.LOAD_JS_PATH,
                          "--plan", json.dumps(shape)], env=env, capture_output=True, text=True,
                         timeout=600)
    lines = [line for line in out.stdout.splitlines() if line.startswith("{")]
    if out.returncode != 0 or not lines:
        raise RuntimeError("raw_bridge failed (%d): %s" % (out.returncode, out.stderr[-500:]))
    return json.loads(lines[-1])["result"]


def bridge(display, server, fixture, raw, rounds):
    runs = {"movra": [], "raw": []}
    for i in range(rounds):
        order = [("movra", lambda: bridge_movra(display, server, fixture, THROUGHPUT)),
                 ("raw", lambda: bridge_raw(display, raw, THROUGHPUT))]
        for name, run in order if i % 2 == 0 else reversed(order):
            runs[name].append(run())
        log("bridge round %d: movra %.0f / %.0f, raw %.0f / %.0f calls/s" % (
            i + 1, runs["movra"][-1]["sequential"], runs["movra"][-1]["concurrent"],
            runs["raw"][-1]["sequential"], runs["raw"][-1]["concurrent"]))
    return {name: {k: median([r[k] for r in v]) for k in ("sequential", "concurrent")}
            for name, v in runs.items()}


# --------------------------------------------------------------------------------------- soak

def soak_run(display, server, fixture, calls, gc_log=False):
    """One soak: calls/2 admitted calls from the built-in page and calls/2 refused calls from
    its remote frame at once. Memory is sampled at each progress report of the built-in page,
    every 20,000 calls of the two. (The reports are HTTPS requests, and the engine's network
    process grows by about 10 MiB over its first dozen of them; reported this often, that is
    over before the first 100,000 calls, from which growth is measured.)"""
    server.reset()
    half = calls // 2
    bridge_load.plan(server, calls=half, frame_calls=calls - half, every=10000)
    samples = []
    started = time.monotonic()
    env = {"JSC_logGC": "1"} if gc_log else None
    with harness.Movra(exe=fixture, display=display, server=server, env=env) as app:
        def sample(page, done):
            if page == "bridge":
                rss = app.rss()
                samples.append((done * 2, rss["total"], {k: v for k, v in rss.items()
                                                          if k != "total"}))
        try:
            results = bridge_load.watch(server, app, on_progress=sample, timeout=3600)
        except AssertionError as e:
            return {"finished": False, "why": str(e)[:300], "samples": samples}
        wrong = sum(r["wrong"] for r in results.values())
        status = app.close(timeout=60)
        asan = "AddressSanitizer" in app.stderr
        gc = gc_collections(app.stderr) if gc_log else None
    base = next((kib for done, kib, _ in samples if done >= 100000), None)
    growth = (samples[-1][1] - base) / base if base and samples else None
    result = {"finished": status == 0 and wrong == 0 and not asan, "status": status,
              "wrong": wrong, "asan_report": asan, "seconds": time.monotonic() - started,
              "growth": growth, "samples": samples}
    if gc is not None:
        result["gc"] = gc
    return result


def soak(display, server, fixture, runs, calls, gc_log=False):
    results = []
    for i in range(runs):
        r = soak_run(display, server, fixture, calls, gc_log)
        results.append(r)
        log("soak run %d: %s" % (i + 1, json.dumps({k: v for k, v in r.items()
                                                      if k != "samples"})))
        if r.get("samples"):
            log("  memory (calls, KiB of the tree; of each process): %s"
                % [s for s in r["samples"] if s[0] % 100000 == 0])
    return results


# ------------------------------------------------------------- garbage collections (diagnostic)

def gc_collections(stderr):
    """The collections of the busiest JavaScriptCore heap in a JSC_logGC=1 log (the web process's
    page heap in a soak): how many, how many full, the longest run of young-generation (eden)
    collections with no full one between, and the heap's size after the last collection (KiB).
    A heap whose full collections have stopped keeps all that ever survived an eden collection."""
    heaps = {}
    for line in stderr.splitlines():
        m = re.match(r"\[GC<(0x[0-9a-f]+)>: START \w+ \d+kb => (Eden|Full)Collection", line)
        if m:
            heaps.setdefault(m.group(1), []).append([m.group(2), None])
            continue
        m = re.search(r"\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, ", line)
        if m and heaps.get(m.group(1)):
            heaps[m.group(1)][-1][1] = int(m.group(2))
    if not heaps:
        return {"collections": 0}
    busiest = max(heaps.values(), key=len)
    longest = run = 0
    for scope, _ in busiest:
        run = run + 1 if scope == "Eden" else 0
        longest = max(longest, run)
    after = [kib for _, kib in busiest if kib is not None]
    return {"collections": len(busiest), "full": sum(s == "Full" for s, _ in busiest),
            "longest_eden_run": longest, "heap_after_kib": after[-1] if after else None}


# ----------------------------------------------------------------------------- large messages

class MainThread:
    """Samples the program's main thread every 2 ms from /proc: its state (running or ready to
    run, or waiting for an event) and its CPU time. A stretch of samples that all find it running
    is a stretch in which its event loop took no break."""

    def __init__(self, pid):
        self.stat = "/proc/%d/task/%d/stat" % (pid, pid)
        self.schedstat = "/proc/%d/task/%d/schedstat" % (pid, pid)
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def cpu(self):
        """Seconds on a CPU so far."""
        with open(self.schedstat) as f:
            return int(f.read().split()[0]) / 1e9

    def _run(self):
        while self.running:
            try:
                with open(self.stat, "rb") as f:
                    stat = f.read()
            except OSError:
                return
            self.samples.append((time.monotonic(), stat[stat.rindex(b")") + 2:][:1] == b"R"))
            time.sleep(0.002)

    def stop(self):
        self.running = False
        self.thread.join()

    def longest_busy(self, t0, t1):
        longest, since = 0.0, None
        for t, busy in (s for s in self.samples if t0 <= s[0] <= t1):
            if busy and since is None:
                since = t
            elif not busy and since is not None:
                longest, since = max(longest, t - since), None
        return max(longest, t1 - since) if since is not None else longest


# A remote page framed in a built-in page: calls that reach the native side in full but are
# refused by the permission check, and calls over the limit, each marked before and after.
REMOTE_MESSAGES = """
const MiB = 1024 * 1024;
const invoke = window.__MOVRA__.core.invoke;
const mark = (what) => fetch("/mark?" + encodeURIComponent(what), {method: "POST"});
const greetOfSize = (bytes) => ({name: "a".repeat(bytes - '{"cmd":"greet","args":{"name":""}}'.length)});
(async () => {
  const results = {};
  for (const [name, bytes] of [["remote, at the limit (refused by permission)", 64 * MiB],
                               ["remote, 256 MiB (refused, over the limit)", 256 * MiB]]) {
    let args = greetOfSize(bytes);
    await mark("before " + name);
    const t0 = performance.now();
    const outcome = await invoke("greet", args).then((v) => "answered", (e) => String(e));
    results[name] = {outcome, ms: Math.round(performance.now() - t0)};
    args = null;
    await mark("after " + name);
  }
  await report({page: "remote-messages", results});
})();
"""


# A remote page framed in a built-in page that posts 64 MiB calls in a loop for a minute: the
# program must refuse each at its first piece, holding nothing and never busy for long.
REMOTE_FLOOD = """
const MiB = 1024 * 1024;
const invoke = window.__MOVRA__.core.invoke;
const mark = (what) => fetch("/mark?" + encodeURIComponent(what), {method: "POST"});
const args = {name: "a".repeat(64 * MiB - '{"cmd":"greet","args":{"name":""}}'.length)};
(async () => {
  const name = "remote, 64 MiB calls in a loop for 60 s";
  const outcomes = {};
  let calls = 0;
  await mark("before " + name);
  const t0 = performance.now();
  while (performance.now() - t0 < 60000) {
    const outcome = await invoke("greet", args).then(() => "answered", (e) => String(e));
    outcomes[outcome] = (outcomes[outcome] || 0) + 1;
    calls++;
  }
  await mark("after " + name);
  const text = Object.entries(outcomes).map(([o, n]) => n + " x " + o).join("; ");
  await report({page: "remote-flood", results: {[name]: {outcome: text, ms: Math.round((performance.now() - t0) / calls)}}});
})();
"""


def messages_run(display, server, fixture, frames, page):
    """Runs one plan of frames; measures the program at each before/after mark."""
    server.reset()
    server.set_page("/plan.json", json.dumps({"calls": [], "frames": frames}),
                    content_type="application/json")
    server.set_page("/remote-messages.html",
                    harness.reporting_page(REMOTE_MESSAGES, title="Remote messages"))
    server.set_page("/remote-flood.html", harness.reporting_page(REMOTE_FLOOD, title="Remote flood"))
    marks, box = {}, {}

    def mark(request):
        what = urllib.parse.unquote(request.path.split("?", 1)[1])
        app, watch = box["app"], box["watch"]
        entry = {"t": time.monotonic(), "cpu": watch.cpu(),
                 "rss": harness.status_kib(app.pid, "VmRSS"),
                 "hwm": harness.status_kib(app.pid, "VmHWM")}
        if what.startswith("before "):
            with open("/proc/%d/clear_refs" % app.pid, "w") as f:
                f.write("5")  # peak resident memory counts from here on
        marks[what] = entry
        return 204, {}, b""

    server.route("/mark", mark)
    with harness.Movra(exe=fixture, display=display, server=server) as app:
        box["app"], box["watch"] = app, MainThread(app.pid)
        try:
            report = server.wait_for_report({"page": page}, timeout=900)
        finally:
            box["watch"].stop()
        status = app.close(timeout=60)
    rows = []
    for name, outcome in report["results"].items():
        before, after = marks.get("before " + name), marks.get("after " + name)
        if not before or not after:
            continue
        text = outcome if isinstance(outcome, str) else (
            "answered" if outcome.get("ok") else outcome.get("error", outcome.get("outcome")))
        rows.append((name, str(text), outcome.get("ms") if isinstance(outcome, dict) else None,
                     after["cpu"] - before["cpu"],
                     box["watch"].longest_busy(before["t"], after["t"]),
                     (after["hwm"] - before["rss"]) / 1024))
    return rows, status


def messages(display, server, fixture):
    rows, status = messages_run(display, server, fixture, ["hostile/settle.html"], "settle")
    remote, remote_status = messages_run(display, server, fixture,
                                         [server.origin + "/remote-messages.html"],
                                         "remote-messages")
    flood, flood_status = messages_run(display, server, fixture,
                                       [server.origin + "/remote-flood.html"], "remote-flood")
    return rows + remote + flood, (status, remote_status, flood_status)


# ------------------------------------------------------------------------------ assets and exe

def assets(bench):
    out = subprocess.run([bench, "--benchmark_format=json"], check=True, capture_output=True,
                         text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            figures[b["run_name"].split("/")[-1]] = b["real_time"]
    return figures


def exe_size():
    if not os.path.exists(WIN_EXE):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "movra.exe")
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped, WIN_EXE], check=True)
        return os.path.getsize(stripped)


# --------------------------------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=None,
                        help="build folder (default build/dev, or build/asan with --asan)")
    parser.add_argument("--asan", action="store_true",
                        help="build the program's own code with AddressSanitizer")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved runs per comparison")
    parser.add_argument("--soak-runs", type=int, default=1)
    parser.add_argument("--soak-calls", type=int, default=1000000)
    parser.add_argument("--soak-gc-log", action="store_true",
                        help="diagnostic: log the engine's garbage collections in each soak run "
                        "(JSC_logGC=1) and print a summary of the web process's heap")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections: " + ", ".join(SECTIONS))
    opts = parser.parse_args()
    only = set(opts.only.split(","))
    if only - set(SECTIONS):
        parser.error("unknown section(s): %s" % ", ".join(sorted(only - set(SECTIONS))))

    if opts.asan:
        # The system libraries' own leaks at the end are not reported; the program's still are.
        os.environ["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % os.path.join(
            REPO, "bench", "lsan.supp")
    build = Build(os.path.abspath(opts.build_dir or os.path.join(REPO, "build", "asan" if opts.asan else "dev")),
                  opts.asan)
    build.configure()
    targets = set()
    if only & {"startup", "memory"}:
        targets.add("movra")
    if only & {"bridge", "soak", "messages"}:
        targets.add("movra_fixture")
    if "bridge" in only:
        targets.add("raw_bridge")
    if "assets" in only:
        targets.add("assets_bench")
    floor = None
    if only & {"startup", "memory"}:
        if build.has_target(FLOOR_TARGET):
            targets.add(FLOOR_TARGET)
            floor = build.path("bench", FLOOR_TARGET)
        else:
            log("no start-up floor program (%s) in this tree: movra's figures only" % FLOOR_TARGET)
    if targets:
        build.build(sorted(targets))
    movra = build.path("native", "movra")
    fixture = build.path("tests", "e2e", "movra_fixture")

    print("movra benchmarks, %s, build %s%s" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                                build.dir, " (AddressSanitizer)" if opts.asan
                                                else ""))
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", harness.CHAT_PAGE)
        if only & {"startup", "memory"}:
            start, memory = startup_and_memory(display, server, movra, floor, opts.rounds)
            if "startup" in only:
                header("Start-up: process start -> GET /chat.html (median of %d)" % opts.rounds)
                row("empty profile", start["movra"] and start["movra"] * 1000,
                    start["floor"] and start["floor"] * 1000, "ms")
            if "memory" in only:
                header("Memory: resident, process tree, chat page loaded (median of %d)"
                       % opts.rounds)
                row("program + web + network process", memory["movra"] and memory["movra"] / 1024,
                    memory["floor"] and memory["floor"] / 1024, "MiB")
        if "bridge" in only:
            rates = bridge(display, server, fixture, build.path("bench", "raw_bridge"),
                           opts.rounds)
            header("Bridge: greet calls/s from a built-in page (median of %d)" % opts.rounds,
                   floor="raw handler")
            row("sequential (10,000)", rates["movra"]["sequential"], rates["raw"]["sequential"],
                "/s")
            row("1,000 in flight (10,000)", rates["movra"]["concurrent"],
                rates["raw"]["concurrent"], "/s")
        if "soak" in only:
            results = soak(display, server, fixture, opts.soak_runs, opts.soak_calls,
                           opts.soak_gc_log)
            finished = sum(1 for r in results if r["finished"])
            growth = [r["growth"] for r in results if r.get("growth") is not None]
            print("\nSoak: %d calls per run, half refused from a remote frame" % opts.soak_calls)
            print("  finished          %d of %d runs" % (finished, len(results)))
            if growth:
                print("  memory growth     after the first 100,000 calls: median %+.1f %%, "
                      "largest %+.1f %%" % (100 * median(growth), 100 * max(growth)))
            times = [r["seconds"] for r in results if r["finished"]]
            if times:
                print("  time per run      median %.0f s" % median(times))
            for i, r in enumerate(results):
                if not r["finished"]:
                    print("  run %d: %s" % (i + 1, r.get("why") or r))
        if "messages" in only:
            rows, statuses = messages(display, server, fixture)
            print("\nLarge messages, one at a time (the program's main thread and memory)")
            print("  %-44s %-38s %8s %9s %9s %10s" % ("call", "outcome", "page ms", "main CPU",
                                                     "longest", "peak extra"))
            for name, outcome, ms, cpu, longest, peak in rows:
                print("  %-44s %-38s %8s %7.2f s %7.3f s %6.0f MiB" % (
                    name[:44], outcome[:38], "-" if ms is None else ms, cpu, longest, peak))
            print("  (longest: the main thread's longest stretch without a break; the program "
                  "ended with %s)" % ", ".join(str(s) for s in statuses))
    if "assets" in only:
        figures = assets(build.path("bench", "assets_bench"))
        base = figures.get("index_html")
        header("Assets: resolve + decode one built-in file (median)", ours="time",
               floor="")
        for name, t in figures.items():
            print("  %-34s %15.2f us %18s %8s" % (name, t, "", ratio(t, base) + " index"))
    if "exe" in only:
        size = exe_size()
        print("\nWindows executable (stripped)")
        if size is None:
            print("  not built (%s)" % os.path.relpath(WIN_EXE, REPO))
        else:
            print("  %.2f MB of a %.1f MB budget: %s" % (size / 1e6, EXE_BUDGET / 1e6,
                                                        ratio(size, EXE_BUDGET)))


if __name__ == "__main__":
    main()
