// The Windows drag script, as the executable carries it, run in a fresh JavaScript context against
// a stand-in window: chrome.webview records what the script posts, timers run when the test says,
// and drag events are dispatched at the window as the engine would dispatch them.
//
//   node drag_webview2_test.js SCRIPTS_DIR
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const script = fs.readFileSync(path.join(process.argv[2], "webview2_drag_script.js"), "utf8");
const BUILTIN = "http://app.invalid";

// A document with the script added. `origin` is its origin, `framed` puts it in a frame,
// `webview: false` gives it no chrome.webview, `objects: false` a runtime without
// postMessageWithAdditionalObjects.
function page({ origin = BUILTIN, framed = false, webview = true, objects = true, ratio = 1.5 } = {}) {
  const posted = []; // [text] or [text, files]
  const timers = new Map();
  let nextTimer = 1;
  const win = new EventTarget();
  win.top = framed ? new EventTarget() : win;
  win.devicePixelRatio = ratio;
  if (webview) {
    win.chrome = { webview: { postMessage: (text) => posted.push([text]) } };
    if (objects)
      win.chrome.webview.postMessageWithAdditionalObjects = (text, files) =>
        posted.push([text, files]);
  }
  const context = vm.createContext({
    window: win,
    location: { origin },
    document: new EventTarget(),
    EventTarget,
    MutationObserver: class {
      observe() {}
    },
    setTimeout: (fn) => {
      timers.set(nextTimer, fn);
      return nextTimer++;
    },
    clearTimeout: (id) => timers.delete(id),
  });
  vm.runInContext(script, context, { filename: "drag_webview2.js" });

  // The page's own handler, after the script's: it sees every event and whether it was stopped.
  const seen = [];
  for (const type of ["dragenter", "dragover", "dragleave", "drop"])
    win.addEventListener(type, (event) => seen.push(type));

  return {
    posted,
    seen,
    // One drag event at client position (x, y); returns what became of it.
    drag(type, x, y, { types = ["Files"], files = [], relatedTarget = null } = {}) {
      const event = new Event(type, { cancelable: true });
      let stopped = false;
      event.stopPropagation = event.stopImmediatePropagation = () => (stopped = true);
      Object.assign(event, { clientX: x, clientY: y, relatedTarget });
      event.dataTransfer = { types, files };
      win.dispatchEvent(event);
      return { prevented: event.defaultPrevented, stopped };
    },
    // Runs the timers that are due (all of them).
    later() {
      const due = [...timers.values()];
      timers.clear();
      for (const fn of due) fn();
    },
    // The posted messages as [type, x, y, files?] (files only where posted along).
    messages() {
      return posted.map(([text, files]) => {
        assert.ok(text.startsWith("drag\n"), text);
        const m = JSON.parse(text.slice(5));
        const row = "x" in m ? [m.type, m.x, m.y] : [m.type];
        return files === undefined ? row : [...row, files];
      });
    },
  };
}

test("enter, moves in physical pixels, and a leave once nothing follows", () => {
  const p = page({ ratio: 1.5 });
  p.drag("dragenter", 10, 20);
  p.drag("dragover", 10, 20); // the same place: nothing new
  p.drag("dragover", 11, 20);
  p.drag("dragover", 11, 20);
  p.drag("dragover", 11.2, 21); // 16.8 and 31.5 round to 17 and 32
  p.drag("dragleave", 11, 21);
  assert.deepEqual(p.messages(), [["enter", 15, 30], ["over", 17, 30], ["over", 17, 32]]);
  p.later();
  assert.deepEqual(p.messages().at(-1), ["leave"]);
  // A new drag is a new enter.
  p.drag("dragenter", 0, 0);
  assert.deepEqual(p.messages().at(-1), ["enter", 0, 0]);
});

test("passing from one element to the next is no leave", () => {
  const p = page({ ratio: 1 });
  p.drag("dragenter", 5, 5);
  // The engine: dragenter at the next element, dragleave at the last one, then dragover.
  p.drag("dragenter", 6, 5);
  p.drag("dragleave", 6, 5, { relatedTarget: {} });
  p.drag("dragover", 6, 5);
  // Without a related target, the dragover that follows takes the leave back.
  p.drag("dragenter", 7, 5);
  p.drag("dragleave", 7, 5);
  p.drag("dragover", 7, 5);
  p.later();
  assert.deepEqual(p.messages(), [["enter", 5, 5], ["over", 6, 5], ["over", 7, 5]]);
});

test("a drop posts its files along; the page's own handlers still run", () => {
  const files = [{ name: "a.txt" }, { name: "b.png" }];
  const p = page({ ratio: 2 });
  const results = [
    p.drag("dragenter", 1, 2),
    p.drag("dragover", 3, 4),
    p.drag("dragleave", 3, 4), // a drop comes before the leave is due
    p.drag("drop", 3, 4, { files }),
  ];
  p.later();
  assert.deepEqual(p.messages(), [["enter", 2, 4], ["over", 6, 8], ["drop", 6, 8, files]]);
  assert.equal(p.posted[2][1], files, "the event's own file list");
  // Cancelled so that the drop reaches the page and the engine does not open the file; never
  // stopped, so the page's handlers saw every event.
  assert.deepEqual(
    results.map((r) => [r.prevented, r.stopped]),
    [[false, false], [true, false], [false, false], [true, false]],
  );
  assert.deepEqual(p.seen, ["dragenter", "dragover", "dragleave", "drop"]);
});

test("without postMessageWithAdditionalObjects the drop is posted without its files", () => {
  const p = page({ objects: false, ratio: 1 });
  p.drag("dragenter", 1, 1);
  p.drag("drop", 1, 1, { files: [{ name: "a.txt" }] });
  assert.deepEqual(p.messages(), [["enter", 1, 1], ["drop", 1, 1]]);
});

test("silent where it must be, and the page's events untouched", () => {
  const cases = [
    { what: "a remote page", options: { origin: "https://movra.orvane.com" } },
    { what: "a look-alike origin", options: { origin: "http://app.invalid.evil.example" } },
    { what: "a built-in document in a frame", options: { framed: true } },
    { what: "no chrome.webview", options: { webview: false } },
    { what: "text dragged, not files", options: {}, types: ["text/plain", "text/uri-list"] },
  ];
  for (const c of cases) {
    const p = page(c.options);
    const types = c.types || ["Files"];
    const results = ["dragenter", "dragover", "dragleave", "drop"].map((type) =>
      p.drag(type, 5, 5, { types, files: [{ name: "a.txt" }] }),
    );
    p.later();
    assert.deepEqual(p.posted, [], c.what);
    assert.ok(
      results.every((r) => !r.prevented && !r.stopped),
      c.what,
    );
    assert.deepEqual(p.seen, ["dragenter", "dragover", "dragleave", "drop"], c.what);
  }
});
