// The Windows key script, as the executable carries it, run in a fresh JavaScript context: a
// window whose keydown listeners the test calls as the page's dispatch would, and a chrome.webview
// that records what the script posts. Ctrl+, that the page let go posts the settings key's word
// from the top-level document, once the key's dispatch is over.
//
//   node keys_webview2_test.js SCRIPTS_DIR
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const script = fs.readFileSync(path.join(process.argv[2], "webview2_keys_script.js"), "utf8");

// A document with the script added; `framed` puts it in a frame.
function page({ framed = false } = {}) {
  const posted = [];
  const listeners = [];
  const context = vm.createContext({ setTimeout });
  context.window = context;
  context.top = framed ? {} : context;
  context.chrome = { webview: { postMessage: (text) => posted.push(text) } };
  context.addEventListener = (type, listener) => {
    if (type === "keydown") listeners.push(listener);
  };
  vm.runInContext(script, context, { filename: "keys_webview2.js" });
  // The page's dispatch of a key: the script's listener, then the page's own, which may cancel it.
  const press = (key, { cancel = false, trusted = true, repeat = false, ...mods } = {}) => {
    const event = {
      key,
      isTrusted: trusted,
      repeat,
      ctrlKey: false,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      ...mods,
      defaultPrevented: false,
    };
    for (const listener of listeners) listener(event);
    if (cancel) event.defaultPrevented = true;
  };
  const settled = () => new Promise((resolve) => setTimeout(resolve, 5));
  return { press, posted, settled };
}

test("Ctrl+, that the page lets go posts the word once its dispatch is over", async () => {
  const cases = [
    { what: "Ctrl+,", key: ",", mods: { ctrlKey: true }, posts: true },
    { what: "cancelled by the page", key: ",", mods: { ctrlKey: true, cancel: true }, posts: false },
    { what: "a page's own event", key: ",", mods: { ctrlKey: true, trusted: false }, posts: false },
    { what: "held down", key: ",", mods: { ctrlKey: true, repeat: true }, posts: false },
    { what: "without Ctrl", key: ",", mods: {}, posts: false },
    { what: "Ctrl+Shift+,", key: ",", mods: { ctrlKey: true, shiftKey: true }, posts: false },
    { what: "Ctrl+Alt+,", key: ",", mods: { ctrlKey: true, altKey: true }, posts: false },
    { what: "Ctrl+Meta+,", key: ",", mods: { ctrlKey: true, metaKey: true }, posts: false },
    { what: "Ctrl+.", key: ".", mods: { ctrlKey: true }, posts: false },
  ];
  for (const c of cases) {
    const p = page();
    p.press(c.key, c.mods);
    assert.deepEqual(p.posted, [], `${c.what}: nothing during the dispatch`);
    await p.settled();
    assert.deepEqual(p.posted, c.posts ? ["settings-key"] : [], c.what);
  }
});

test("frames post nothing", async () => {
  const p = page({ framed: true });
  p.press(",", { ctrlKey: true });
  await p.settled();
  assert.deepEqual(p.posted, []);
});
