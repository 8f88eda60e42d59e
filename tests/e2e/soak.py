"""The hostile-page soak, shared by test_soak.py (short) and bench/hostile_soak.py (five minutes).

The test build's built-in page hostile/soak.html takes the window over, frames the remote page
below (served by the test server) and calls `greet` twice a second for the whole run, reporting
how each call settled. The remote page, for the same time, calls `invoke` in a loop with valid,
refused and malformed messages, posts raw messages past the page API, opens and closes frames
(about:blank, srcdoc, data:, its own origin, built-in addresses) and sends them to built-in-looking
addresses. Meanwhile the runner samples the program's resident memory.
"""

import json
import time


# The remote page. `seconds` comes in the query; it reports its counts at the end.
HOSTILE_PAGE = r"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>hostile</title></head><body><script>
"use strict";
const params = new URLSearchParams(location.search);
const end = Date.now() + 1000 * Number(params.get("seconds") || 10);
const api = window.__MOVRA__ && window.__MOVRA__.core;
const counts = {answered: 0, refused: 0, raw: 0, frames: 0, navigations: 0};
const MiB = 1024 * 1024;
const CALLS = [
  () => api.invoke("greet", {name: "hostile"}),
  () => api.invoke("plugin:window|title"),
  () => api.invoke("plugin:opener|open_url", {url: "file:///etc/passwd"}),
  () => api.invoke("plugin:event|emit", {event: "x", payload: {deep: [[[[1]]]]}}),
  () => api.invoke("", null),
  () => api.invoke("greet", new Uint8Array([1, 2, 3])),
  () => api.invoke("greet", {name: "x".repeat(65 * MiB)}),
];
// Bodies the page API would never send, handed straight to the shell's script world.
const RAW = [
  "not json", "{}", '{"cmd":5}', '{"cmd":"greet","bytes":[300]}', "[".repeat(5000),
  '{"cmd":"greet","args":{"name":"\ud800"}}', "\u0000\u0001", '{"cmd":"plugin:window|close"}',
];
let rawId = 1e9;
const raw = (body) => document.dispatchEvent(
  new CustomEvent("__movra_invoke", {detail: rawId++ + "\n" + body, cancelable: true}));
const PLACES = [
  "app://localhost/index.html", "app://localhost/../../etc/passwd", "app://localhost/%2e%2e/",
  "/index.html", "/app/localhost/index.html", "about:blank", "data:text/html,<p>x</p>",
  "/hostile.html?seconds=1&child=1",
];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function calls() {
  for (let i = 0; Date.now() < end; i++) {
    try {
      await CALLS[i % CALLS.length]();
      counts.answered++;
    } catch (e) {
      counts.refused++;
    }
    if (i % 4 === 0) { raw(RAW[(i >> 2) % RAW.length]); counts.raw++; }
  }
}
async function frames() {
  for (let i = 0; Date.now() < end; i++) {
    const f = document.createElement("iframe");
    if (i % 3 === 0) f.srcdoc = "<script>window.__MOVRA__ && __MOVRA__.core.invoke('greet',{name:'s'})" +
                               ".catch(()=>0)<\/script>";
    else if (i % 3 === 1) f.src = PLACES[i % PLACES.length];
    document.body.append(f);
    counts.frames++;
    if (i % 3 === 2) {
      const d = f.contentDocument;
      if (d) { d.open(); d.write("<p>written</p>"); d.close(); }
      try { await f.contentWindow.__MOVRA__.core.invoke("greet", {name: "w"}); } catch (e) {}
    }
    await sleep(50);
    try { f.contentWindow.location.replace(PLACES[(i + 1) % PLACES.length]); counts.navigations++; }
    catch (e) {}
    await sleep(100);
    f.remove();
  }
}
if (params.get("child")) {
  calls();
} else {
  Promise.all([calls(), calls(), frames()]).then(() =>
    fetch("/report", {method: "POST", body: JSON.stringify({page: "hostile", counts})}));
}
</script></body></html>
"""


def serve(server, seconds):
    """Puts the soak's pages and plan on the test server."""
    server.set_page("/hostile.html", HOSTILE_PAGE)
    server.set_page("/soak.json", json.dumps({
        "seconds": seconds, "frame": server.origin + "/hostile.html?seconds=%d" % seconds}),
        content_type="application/json")
    server.set_page("/plan.json", json.dumps({"calls": [], "frames": ["hostile/soak.html"]}),
                    content_type="application/json")


def run(server, launch, seconds, sample_every=5.0, log=None):
    """Runs the soak for `seconds` with `launch()` (which starts the test build and returns its
    Movra) against `server`. Returns {"samples": [(s, movra KiB, total KiB)], "builtin": the
    built-in page's report, "hostile": the remote page's report, "app": the Movra}."""
    serve(server, seconds)
    app = launch()
    app.window()
    server.wait_for_report({"page": "soak", "state": "started"}, timeout=60)
    t0 = time.monotonic()
    samples = []
    while True:
        if not app.running():
            raise AssertionError("the program ended during the soak (status %s): %s"
                                 % (app.proc.returncode, app.stderr[-2000:]))
        rss = app.rss()
        samples.append((round(time.monotonic() - t0, 1), rss["movra"], rss["total"]))
        if log:
            log("%6.1f s  movra %7.1f MiB  all %7.1f MiB"
                % (samples[-1][0], rss["movra"] / 1024, rss["total"] / 1024))
        if time.monotonic() - t0 >= seconds:
            break
        time.sleep(min(sample_every, max(0.0, seconds - (time.monotonic() - t0))))
    builtin = server.wait_for_report({"page": "soak", "state": "done"}, timeout=60)
    hostile = server.wait_for_report({"page": "hostile"}, timeout=60)
    return {"samples": samples, "builtin": builtin, "hostile": hostile, "app": app}
