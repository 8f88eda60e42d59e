#!/usr/bin/python3
"""A busy chat all day: CPU and memory of the program, the floor and Chromium, side by side.

The chat page (bench/busy_chat/) does what a busy chat client does: a WebSocket to its server,
each message rendered into a long list with an avatar, a time and some formatting, each message
kept in IndexedDB, now and then a notification and a short sound, and the unread count while the
window is not focused. The server sends one message every 2 s.

Each program runs on the same page, server and message stream, one after another:

  movra     the program, with the site's notifications allowed in its fresh profile
  floor     bench/floor.cc ("movra_floor chat"): the same page in a bare WebKitGTK window
  chromium  Debian's Chromium, `--app`, with a fresh profile of its own

and goes through these phases (minutes by default):

  log-in            the page loads, connects and shows its history
  shown       5     messages arriving, the window shown
  minimised   5     messages arriving, the window unmapped (as a window manager minimises it)
  quiet-min   2.5   no messages, still minimised
  quiet-shown 2.5   no messages, shown again
  idle        0     (--idle-minutes) a further quiet stretch, shown, for memory only

Sampled every 5 s: PSS and USS of the whole process tree (smaps_rollup), its CPU (utime + stime),
and the X server's CPU. Each phase's CPU leaves out its first 10 s (the change of state).
Needs root (mount namespace, port 443), Xvfb, xdotool, chromium, python3-websockets and pulseaudio
(scripts/install-deps.sh --bench).
Prints figures; passes or fails nothing.

  bench/busy_chat_bench.py [--minutes 10] [--quiet-minutes 5] [--idle-minutes 0]
      [--programs movra,floor,chromium] [--exe build/dev/native/movra]
      [--floor build/dev/bench/movra_floor] [--chromium /usr/bin/chromium] [--samples FILE]
"""

import argparse
import asyncio
import base64
import hashlib
import io
import json
import math
import os
import random
import ssl
import struct
import subprocess
import sys
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from test_notifications import NotificationService  # noqa: E402

import websockets  # noqa: E402  (python3-websockets)

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "busy_chat")
STREAM_PORT = 8443
INTERVAL = 2.0  # seconds between messages
SAMPLE_EVERY = 5.0
SETTLE = 10.0  # seconds of each phase left out of its CPU figure
PEOPLE = ["Ann", "Bo", "Chen", "Dara", "Eli", "Femi", "Gus", "Hana"]
COLOURS = ["#e0574f", "#3d5fc4", "#2f9e6e", "#c48a1d", "#8a4fc4", "#1d9ac4", "#c44f8a", "#4f6b7a"]


# ------------------------------------------------------------------------------ the chat server

def avatar(n):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="72" height="72" viewBox="0 0 72 72">'
            '<rect width="72" height="72" rx="16" fill="%s"/><text x="36" y="47" font-size="30" '
            'text-anchor="middle" fill="#fff" font-family="sans-serif">%s</text></svg>'
            % (COLOURS[n], PEOPLE[n][0]))


def ping_wav():
    """A short two-tone ping, 0.2 s of 16-bit mono at 22050 Hz."""
    rate, frames = 22050, []
    for i in range(int(rate * 0.2)):
        t = i / rate
        level = math.exp(-t * 18) * 0.5
        frames.append(int(32767 * level * math.sin(2 * math.pi * (880 if t < 0.08 else 1320) * t)))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(frames), *frames))
    return out.getvalue()


def message(n, rng):
    """Message number n: its sender, text and extras, the same in every run."""
    words = ("the build is green again, can someone look at the release notes before lunch? "
             "I pushed a fix for the flaky test and the migration now runs in one go").split()
    text = " ".join(rng.choice(words) for _ in range(rng.randint(4, 30)))
    kind = n % 8
    if kind == 1:
        text = "**heads up:** " + text
    elif kind == 3:
        text += " see https://%s/issues/%d" % (harness.CHAT_HOST, 100 + n)
    elif kind == 5:
        text = "run `make check` first: " + text
    elif kind == 7:
        text += "\n```\nfor (auto& m : messages) render(m);\n```"
    person = rng.randrange(len(PEOPLE))
    return {"id": n, "from": PEOPLE[person], "avatar": person, "time": int(time.time() * 1000),
            "text": text, "notify": n % 10 == 0, "sound": n % 15 == 0,
            "reactions": ["\U0001F44D %d" % (n % 4 + 1), "\U0001F389 1"] if n % 6 == 0 else None}


class Stream:
    """The chat server's WebSocket (wss://<chat host>:8443/stream), in a thread of its own."""

    def __init__(self, server):
        self.lock = threading.Condition()
        self.clients = set()
        self.acks, self.hellos, self.states = [], [], []
        self.loop = asyncio.new_event_loop()
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(server.certificate, server.key)
        ready = threading.Event()

        async def serve():
            self.server = await websockets.serve(self._client, server.ip, STREAM_PORT, ssl=tls)
            ready.set()
        threading.Thread(target=self.loop.run_forever, daemon=True, name="stream").start()
        asyncio.run_coroutine_threadsafe(serve(), self.loop)
        if not ready.wait(10):
            raise RuntimeError("the stream did not start")

    async def _client(self, ws, path=None):
        with self.lock:
            self.clients.add(ws)
        try:
            async for text in ws:
                data = json.loads(text)
                with self.lock:
                    {"ack": self.acks, "hello": self.hellos, "state": self.states}.get(
                        data.get("type"), []).append(data)
                    self.lock.notify_all()
        except websockets.ConnectionClosed:
            pass  # the program ended
        finally:
            with self.lock:
                self.clients.discard(ws)

    def reset(self):
        with self.lock:
            self.acks, self.hellos, self.states = [], [], []

    def send(self, obj):
        text = json.dumps(obj)
        with self.lock:
            clients = list(self.clients)
        for ws in clients:
            asyncio.run_coroutine_threadsafe(ws.send(text), self.loop)

    def wait(self, predicate, timeout=60, what="the page's acknowledgements"):
        with self.lock:
            if not self.lock.wait_for(lambda: predicate(self), timeout):
                raise RuntimeError("timed out waiting for " + what)

    def stop(self):
        async def close():
            self.server.close()
            await self.server.wait_closed()
        asyncio.run_coroutine_threadsafe(close(), self.loop).result(10)
        self.loop.call_soon_threadsafe(self.loop.stop)


# ------------------------------------------------------------------------------------ figures

def memory_kib(pids):
    """(PSS, USS) of the processes in KiB, from smaps_rollup."""
    pss = uss = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        pss += int(rest.split()[0])
                    elif key in ("Private_Clean", "Private_Dirty"):
                        uss += int(rest.split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return pss, uss


class Sampler:
    """Samples the program's tree and the X server every few seconds, labelled with the phase."""

    def __init__(self, app, display):
        self.app, self.x = app, display.proc.pid
        self.phase, self.samples = "log-in", []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True, name="sampler")
        self._thread.start()

    def take(self):
        tree = [self.app.pid] + harness.descendants(self.app.pid)
        pss, uss = memory_kib(tree)
        sample = {"t": time.monotonic(), "phase": self.phase, "cpu": harness.cpu_seconds(tree),
                  "x": harness.cpu_seconds([self.x]), "pss": pss, "uss": uss}
        self.samples.append(sample)
        return sample

    def _run(self):
        while not self._stop.wait(SAMPLE_EVERY):
            self.take()

    def enter(self, phase):
        self.take()
        self.phase = phase

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.take()

    def rate(self, phase, key):
        """ms of CPU per second over the phase, less its first SETTLE seconds."""
        inside = [s for s in self.samples if s["phase"] == phase]
        if not inside:
            return float("nan")
        start = next((s for s in inside if s["t"] - inside[0]["t"] >= SETTLE), inside[0])
        after = self.samples[self.samples.index(inside[-1]) + 1:][:1] or [inside[-1]]
        end = after[0]
        seconds = end["t"] - start["t"]
        return (end[key] - start[key]) / seconds * 1000 if seconds > 0 else float("nan")

    def memory_at_end(self, phase):
        inside = [s for s in self.samples if s["phase"] == phase]
        return (inside[-1]["pss"], inside[-1]["uss"]) if inside else (float("nan"),) * 2


# ----------------------------------------------------------------------------------- programs

def spki_hash(certificate):
    """The base64 SHA-256 of a certificate's public key, as Chromium's SPKI lists take it."""
    key = subprocess.run(["openssl", "x509", "-in", certificate, "-pubkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def launch(name, opts, profile, server, display, bus):
    """The program, started on a fresh profile that allows the site's notifications."""
    if name == "movra":
        os.makedirs(profile.data_dir, exist_ok=True)
        with open(os.path.join(profile.data_dir, "site-permissions.json"), "w") as f:
            json.dump({"format": 1, "sites": {server.origin: {"notifications": "allow"}}}, f)
        exe, args = opts.exe, []
    elif name == "floor":
        exe, args = opts.floor, ["chat"]
    else:
        data = os.path.join(profile.home, "chromium")
        os.makedirs(os.path.join(data, "Default"))
        with open(os.path.join(data, "Default", "Preferences"), "w") as f:
            json.dump({"profile": {"default_content_setting_values": {"notifications": 1}}}, f)
        exe = opts.chromium
        args = ["--app=%s/chat.html" % server.origin, "--user-data-dir=" + data,
                "--no-first-run", "--no-default-browser-check", "--no-sandbox", "--test-type",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--password-store=basic", "--window-size=1200,820",
                "--autoplay-policy=no-user-gesture-required",
                "--ignore-certificate-errors-spki-list=" + spki_hash(server.certificate)]
    return harness.Movra(exe=os.path.abspath(exe), args=args, display=display, server=server,
                         profile=profile, bus=bus).start()


# -------------------------------------------------------------------------------------- a run

class Speakers:
    """A sound server of the run's own whose one output is a null sink: it takes sound at the
    pace of real speakers, as the desktop's sound server does. (ALSA's null device takes it as
    fast as it comes, and the engine's player then spins.)"""

    def __init__(self, profile):
        env = dict(os.environ, **profile.env())
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--load=module-null-sink sink_name=speakers",
             "--load=module-native-protocol-unix"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        socket = os.path.join(profile.runtime_dir, "pulse", "native")
        harness.wait_for(lambda: os.path.exists(socket) or self.proc.poll() is not None,
                         what="the sound server")
        if self.proc.poll() is not None:
            raise RuntimeError("the sound server did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def send_messages(stream, first, count, rng, every=INTERVAL):
    """Messages first..first+count-1, one every `every` s; a typing notice 1 s before every third."""
    start = time.monotonic()
    for i in range(count):
        n = first + i
        due = start + (i + 1) * every
        if n % 3 == 0:
            time.sleep(max(0.0, due - 1.0 - time.monotonic()))  # the stream's own pace
            stream.send({"type": "typing", "from": PEOPLE[n % len(PEOPLE)]})
        time.sleep(max(0.0, due - time.monotonic()))  # the stream's own pace
        stream.send({"type": "message", "message": message(n, rng)})


def run_program(name, opts, display, server, stream):
    rng = random.Random(7)
    count = int(opts.minutes * 60 / INTERVAL / 2)
    quiet = opts.quiet_minutes * 60 / 2
    profile = harness.Profile()
    stream.reset()
    server.reset()
    result = {"name": name, "load_before": os.getloadavg()[0]}
    try:
        with harness.SessionBus() as bus:
            service = NotificationService(bus)
            speakers = Speakers(profile)
            app = launch(name, opts, profile, server, display, bus)
            try:
                wid = app.window(120)
                stream.wait(lambda s: s.hellos, timeout=120, what="the page's connection")
                stream.send({"type": "history",
                             "messages": [message(-i, rng) for i in range(30, 0, -1)]})
                sampler = Sampler(app, display)
                time.sleep(20)  # the log-in phase: the page settles after its history
                sampler.enter("shown")
                send_messages(stream, 1, count, rng)
                display.xdotool("windowunmap", "--sync", wid)
                sampler.enter("minimised")
                send_messages(stream, count + 1, count, rng)
                sampler.enter("quiet-min")
                time.sleep(quiet)  # a quiet stretch measured
                display.xdotool("windowmap", "--sync", wid)
                sampler.enter("quiet-shown")
                time.sleep(quiet)  # a quiet stretch measured
                if opts.idle_minutes:
                    sampler.enter("idle")
                    time.sleep(opts.idle_minutes * 60)  # a quiet stretch measured
                stream.send({"type": "state"})
                stream.wait(lambda s: s.states, what="the page's state")
                sampler.stop()
                try:
                    stream.wait(lambda s: len(s.acks) >= 2 * count, timeout=30)
                except RuntimeError:
                    pass  # the table shows how many arrived
            finally:
                app.kill()
                service.stop()
                speakers.stop()
            result.update(sampler=sampler, acks=stream.acks, state=stream.states[-1],
                          permission=stream.hellos[0]["notifications"],
                          count=2 * count,
                          notes=len(service.events("notify")))
    finally:
        profile.cleanup()
    result["load_after"] = os.getloadavg()[0]
    return result


# ------------------------------------------------------------------------------------ the table

def rows(result):
    """The table's rows for one program: (label, value, format)."""
    s, n = result["sampler"], result["count"]
    mb = lambda kib: kib / 1024
    out = [("PSS after log-in, MB", mb(s.memory_at_end("log-in")[0]), "%.0f")]
    for phase, label in (("minimised", "after %d messages" % n), ("quiet-shown", "after quiet"),
                         ("idle", "after idle")):
        pss, uss = s.memory_at_end(phase)
        if not math.isnan(pss):
            out += [("PSS %s, MB" % label, mb(pss), "%.0f"), ("USS %s, MB" % label, mb(uss), "%.0f")]
    for key, who in (("cpu", "CPU"), ("x", "X server CPU")):
        for phase, label in (("shown", "shown, messages"), ("minimised", "minimised, messages"),
                             ("quiet-shown", "quiet and shown"), ("quiet-min", "quiet and minimised")):
            out.append(("%s %s, ms/s" % (who, label), s.rate(phase, key), "%.1f"))
    acks = result["acks"]
    shown_ids = {a["id"] for a in acks if a.get("visible")}
    state = result["state"]
    out += [
        ("messages received", len({a["id"] for a in acks}), "%d"),
        ("messages stored", sum(1 for a in acks if a.get("stored")), "%d"),
        ("notification permission", result["permission"], "%s"),
        ("notifications shown (of %d)" % (n // 10), result["notes"], "%d"),
        ("shown, list not following", sum(1 for a in acks
                                           if a["id"] in shown_ids and not a["following"]), "%d"),
        ("last message in view at the end", state.get("last") or 0, "%d"),
        ("animations running at the end", state.get("animations", 0), "%d"),
        ("load average before / after", "%.2f / %.2f" % (result["load_before"],
                                                         result["load_after"]), "%s"),
    ]
    return out


def print_table(results):
    names = [r["name"] for r in results]
    table = {r["name"]: rows(r) for r in results}
    labels = [label for label, _, _ in table[names[0]]]
    ratios = [("floor", "vs floor"), ("chromium", "vs Chromium")] if "movra" in names else []
    ratios = [(n, h) for n, h in ratios if n in names]
    print("%-36s" % "" + "".join("%14s" % n for n in names) + "".join("%13s" % h for _, h in ratios))
    for i, label in enumerate(labels):
        line = "%-36s" % label
        for n in names:
            _, value, fmt = table[n][i]
            line += "%14s" % (fmt % value)
        for other, _ in ratios:
            mine, theirs = table["movra"][i][1], table[other][i][1]
            numeric = "MB" in label or "ms/s" in label
            line += "%12.2fx" % (mine / theirs) if numeric and theirs else "%13s" % ""
        print(line)


def main():
    build = os.path.join(HERE, "..", "build", "dev")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=10, help="messages arriving, in all")
    parser.add_argument("--quiet-minutes", type=float, default=5)
    parser.add_argument("--idle-minutes", type=float, default=0)
    parser.add_argument("--programs", default="movra,floor,chromium")
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    parser.add_argument("--floor", default=os.path.join(build, "bench", "movra_floor"))
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--samples", help="write every sample here as JSON")
    opts = parser.parse_args()
    with open(os.path.join(FIXTURE, "chat.html")) as f:
        page = f.read().replace("{{STREAM}}", "wss://%s:%d/stream" % (harness.CHAT_HOST,
                                                                      STREAM_PORT))
    results = []
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", page)
        for name, kind in (("chat.css", "text/css"), ("chat.js", "text/javascript")):
            with open(os.path.join(FIXTURE, name)) as f:
                server.set_page("/" + name, f.read(), content_type=kind)
        for n in range(len(PEOPLE)):
            server.set_page("/avatar/%d.svg" % n, avatar(n), content_type="image/svg+xml")
        server.set_page("/ping.wav", ping_wav(), content_type="audio/wav")
        stream = Stream(server)
        try:
            for name in opts.programs.split(","):
                print("running %s ..." % name, flush=True)
                results.append(run_program(name, opts, display, server, stream))
        finally:
            stream.stop()
    print("A busy chat: one message every %g s for %g min (half shown, half minimised), "
          "then %g quiet min" % (INTERVAL, opts.minutes, opts.quiet_minutes))
    print_table(results)
    if opts.samples:
        with open(opts.samples, "w") as f:
            json.dump({r["name"]: r["sampler"].samples for r in results}, f)


if __name__ == "__main__":
    main()
