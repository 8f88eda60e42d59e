"""A load on the page bridge in the real engine, for the soak test and the benchmarks.

The fixture build's bridge page (tests/fixtures/www/bridge/index.html, a built-in page) makes
admitted `greet` calls; beside it, a frame of the test server (a remote origin) makes calls that
the shell must refuse and, if asked, malformed bridge messages. Both use the same load,
tests/fixtures/www/bridge/load.js.

    plan(server, calls=..., frame_calls=..., ...)   serves the pages and plans of one run
    watch(server, app, on_progress=None, timeout=...) -> {"bridge": result, "frame": result}
        waits for both final reports; fails at once if the program ends first
"""

import json
import os
import time

import harness

LOAD_JS_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "www",
                            "bridge", "load.js")
BRIDGE_PAGE = "app://localhost/bridge/index.html"
GREETING = "Hello, Ada! You've been greeted from C++!"

# The remote frame: half of its calls are refused `greet` calls through the page API; with
# "malformed" set, the other half are messages that are not JSON, put on the bridge's own event
# as any page can, each answered "invalid message: not JSON".
FRAME_SCRIPT = """
const invoke = window.__MOVRA__.core.invoke;
const waiting = new Map();
let nextId = 4e9;
document.addEventListener("__movra_reply", (event) => {
  if (typeof event.detail !== "string") return;
  const newline = event.detail.indexOf("\\n");
  const resolve = waiting.get(event.detail.slice(0, newline));
  if (!resolve) return;
  waiting.delete(event.detail.slice(0, newline));
  resolve(JSON.parse(event.detail.slice(newline + 1)));
});
const malformed = () => new Promise((resolve) => {
  const id = String(nextId++);
  waiting.set(id, resolve);
  document.dispatchEvent(new CustomEvent("__movra_invoke", {detail: id + "\\n{not json"}));
});
(async () => {
  try {
    const plan = await (await fetch("/bridge-frame-plan.json", {cache: "no-store"})).json();
    const refused = plan.malformed ? Math.ceil(plan.calls / 2) : plan.calls;
    const loads = [bridgeLoad({...plan, calls: refused,
        call: () => outcomeOf(invoke("greet", {name: "Ada"})),
        expect: {ok: false, error: "Command greet not allowed by ACL"},
        progress: (done) => report({page: "bridge-frame", done})})];
    if (plan.malformed && plan.calls > refused)
      loads.push(bridgeLoad({...plan, calls: plan.calls - refused, call: malformed,
          expect: {ok: false, error: "invalid message: not JSON"}, progress: async () => {}}));
    const results = await Promise.all(loads);
    const result = results[0];
    for (const r of results.slice(1)) {
      result.calls += r.calls;
      result.wrong += r.wrong;
      result.firstWrong = result.firstWrong || r.firstWrong;
    }
    await report({page: "bridge-frame", result});
  } catch (e) {
    await report({page: "bridge-frame", failure: String(e)});
  }
})();
"""


def plan(server, calls, frame_calls=0, malformed=False, block=10000, sequential=1000, batch=1000,
         every=100000):
    """Serves one run: `calls` admitted calls from the built-in page and, when frame_calls is
    not 0, that many from the remote frame at the same time."""
    with open(LOAD_JS_PATH) as f:
        load_js = f.read()
    shape = {"block": block, "sequential": sequential, "batch": batch, "every": every}
    frame = server.origin + "/bridge-frame.html" if frame_calls else None
    server.set_page("/plan.json", json.dumps({"frames": [BRIDGE_PAGE]}),
                    content_type="application/json")
    server.set_page("/bridge-plan.json", json.dumps(dict(shape, calls=calls, frame=frame)),
                    content_type="application/json")
    server.set_page("/bridge-frame-plan.json",
                    json.dumps(dict(shape, calls=frame_calls, malformed=malformed)),
                    content_type="application/json")
    server.set_page("/bridge-frame.html",
                    harness.reporting_page(load_js + FRAME_SCRIPT, title="Bridge frame"))


def watch(server, app, frame=True, on_progress=None, timeout=600):
    """Waits for the final report of the bridge page (and of the frame); calls
    on_progress(page, done) on each progress report as it comes. Fails as soon as the program
    ends or a page reports a failure."""
    pages = {"bridge": None}
    if frame:
        pages["bridge-frame"] = None
    seen = 0
    deadline = time.monotonic() + timeout
    while any(v is None for v in pages.values()):
        reports = server.reports
        for r in reports[seen:]:
            page = r.get("page") if isinstance(r, dict) else None
            if page not in pages:
                continue
            if "failure" in r:
                raise AssertionError("%s failed: %s" % (page, r["failure"]))
            if "result" in r:
                pages[page] = r["result"]
            elif on_progress and "done" in r:
                on_progress(page, r["done"])
        seen = len(reports)
        if not app.running():
            raise AssertionError("the program ended with status %s during the load: %s"
                                 % (app.proc.returncode, app.stderr[-2000:]))
        if time.monotonic() > deadline:
            raise AssertionError("the load did not finish within %d s; reports: %s"
                                 % (timeout, reports[-5:]))
        time.sleep(0.1)
    return {"bridge": pages["bridge"], "frame": pages.get("bridge-frame")}
