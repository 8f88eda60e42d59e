// The Windows page-signal script, as the executable carries it, run in a fresh JavaScript context:
// a document with a stand-in navigator and a chrome.webview that records what the script posts.
// The native side takes a signal as the whole text of a message ("badge 3"), from the top-level
// document only.
//
//   node signal_webview2_test.js SCRIPTS_DIR
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const script = fs.readFileSync(path.join(process.argv[2], "webview2_signal_script.js"), "utf8");

// A document with the script added; `framed` puts it in a frame, `webview: false` gives it no
// chrome.webview.
function page({ framed = false, webview = true } = {}) {
  const posted = [];
  const context = vm.createContext({});
  vm.runInContext(
    "var window = globalThis; class Navigator {} var navigator = new Navigator();",
    context,
  );
  context.top = framed ? {} : context;
  if (webview) context.chrome = { webview: { postMessage: (text) => posted.push(text) } };
  vm.runInContext(script, context, { filename: "signal_webview2.js" });
  return { navigator: context.navigator, posted };
}

// How a call's promise settles: { value } or { error: name }.
async function settled(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error: error.name };
  }
}

test("the top-level document's badge calls post the core's signals, one text each", async () => {
  const cases = [
    { args: [3], text: "badge 3" },
    { args: [], text: "badge" },
    { args: [undefined], text: "badge" },
    { args: [0], text: "badge 0" },
    { args: [2.9], text: "badge 2" },
    { args: [-0.5], text: "badge 0" },
    { args: ["7"], text: "badge 7" },
    { args: [null], text: "badge 0" },
    { args: [Number.MAX_SAFE_INTEGER], text: "badge 9007199254740991" },
  ];
  for (const c of cases) {
    const p = page();
    assert.deepEqual(await settled(p.navigator.setAppBadge(...c.args)), { value: undefined });
    assert.deepEqual(p.posted, [c.text], `setAppBadge(${c.args.map(String)})`);
  }
  const p = page();
  assert.deepEqual(await settled(p.navigator.clearAppBadge()), { value: undefined });
  assert.deepEqual(p.posted, ["badge 0"]);
});

test("a count out of range rejects with a TypeError and posts nothing", async () => {
  for (const bad of [-1, NaN, Infinity, -Infinity, 2 ** 53, "many", Symbol("x"), 10n]) {
    const p = page();
    assert.deepEqual(
      await settled(p.navigator.setAppBadge(bad)),
      { error: "TypeError" },
      String(bad),
    );
    assert.deepEqual(p.posted, [], String(bad));
  }
});

test("no signal is a bridge call or a drag message: one line, no call id, no drag head", async () => {
  const p = page();
  for (const n of [undefined, 0, 1, 12, 99999]) await p.navigator.setAppBadge(n);
  await p.navigator.clearAppBadge();
  assert.equal(p.posted.length, 6);
  for (const text of p.posted) assert.match(text, /^badge( [0-9]+)?$/);
});

test("frames, and documents without chrome.webview, get no Badging API", () => {
  for (const options of [{ framed: true }, { webview: false }]) {
    const p = page(options);
    assert.equal(p.navigator.setAppBadge, undefined, JSON.stringify(options));
    assert.equal(p.navigator.clearAppBadge, undefined, JSON.stringify(options));
    assert.deepEqual(p.posted, []);
  }
});
