// The bridge's WebView2 half and the core page API, as the Windows executable carries them, run
// in a fresh JavaScript context in the order the host adds them. window.chrome.webview is a
// stand-in that records what the half posts and hands it what the native side would send.
//
//   node bridge_webview2_test.js SCRIPTS_DIR
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name), "utf8");
const bridgeHalf = read("webview2_bridge_script.js");
const pageApi = read("core_page_api_script.js");

const MAX = 64 * 1024 * 1024;
const TOO_LARGE = "invalid message: larger than 64 MiB";

// Values made in the page's context, as plain values of this one (prototypes differ by context).
const plain = (value) => JSON.parse(JSON.stringify(value));

class CustomEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.detail = init.detail === undefined ? null : init.detail;
  }
}

// A document with the scripts added; `webview: false` plays a frame that the engine gives no
// chrome.webview.
function page({ webview = true } = {}) {
  const posted = [];
  const listeners = [];
  const context = vm.createContext({
    EventTarget,
    CustomEvent,
    MutationObserver: class {
      observe() {}
    },
    document: new EventTarget(),
    console,
  });
  vm.runInContext("var window = globalThis;", context);
  if (webview) {
    context.chrome = {
      webview: {
        postMessage(message) {
          posted.push(message);
        },
        addEventListener(type, listener) {
          if (type === "message") listeners.push(listener);
        },
      },
    };
  }
  vm.runInContext(bridgeHalf, context, { filename: "bridge_webview2.js" });
  vm.runInContext(pageApi, context, { filename: "core.js" });
  return {
    api: context.__MOVRA__,
    posted,
    // A message of the native side, as the engine delivers it to the document.
    send(data) {
      for (const listener of listeners) listener({ data });
    },
  };
}

// How a promise stands once pending work has run. Called at once after the step that may settle
// it, so that a rejection always has its handler.
function state(promise) {
  let now = "pending";
  promise.then(
    (value) => (now = { value }),
    (error) => (now = { error }),
  );
  return new Promise((resolve) => setImmediate(() => resolve(now)));
}

test("a call is posted once, as its id, a line break and the JSON message", async () => {
  const p = page();
  p.api.core.invoke("greet", { name: "Ada" });
  p.api.core.invoke("plugin:app|version");
  await state(Promise.resolve());
  assert.deepEqual(p.posted, [
    '1\n{"cmd":"greet","args":{"name":"Ada"}}',
    '2\n{"cmd":"plugin:app|version","args":{}}',
  ]);
});

test("each reply settles the promise of its own call, once", async () => {
  const p = page();
  const first = p.api.core.invoke("greet", { name: "Ada" });
  const second = p.api.core.invoke("greet", {});
  const third = p.api.core.invoke("greet", { name: "Bo" });
  p.send('2\n{"ok":false,"error":"invalid args `name` for command `greet`"}');
  assert.deepEqual(await state(second), { error: "invalid args `name` for command `greet`" });
  assert.equal(await state(first), "pending");
  p.send('1\n{"ok":true,"value":"Hello, Ada!"}');
  p.send('1\n{"ok":true,"value":"a second answer"}');
  assert.deepEqual(await state(first), { value: "Hello, Ada!" });
  p.send("3\nnot json");
  assert.deepEqual(await state(third), { error: "invalid reply" });
});

test("replies for no pending call and messages that are not the bridge's are ignored", async () => {
  const p = page();
  const call = p.api.core.invoke("greet", { name: "Ada" });
  const pushed = [];
  p.api.core.onPush((message) => pushed.push(message));
  for (const data of [
    '99\n{"ok":true,"value":"not yours"}',
    '0\n{"ok":true,"value":"not yours"}',
    '\n{"ok":true,"value":"no id"}',
    "1",
    { ok: true, value: "not a string" },
    null,
    "push",
  ])
    p.send(data);
  assert.equal(await state(call), "pending");
  assert.deepEqual(pushed, []);
  p.send('1\n{"ok":true,"value":"yours"}');
  assert.deepEqual(await state(call), { value: "yours" });
});

test("calls over the size limit fail before anything is posted", async () => {
  // '{"cmd":"x","args":"' + text + '"}' takes 21 bytes besides the text's own.
  const cases = [
    { what: "at the limit", text: "a".repeat(MAX - 21), posted: true },
    { what: "one byte over", text: "a".repeat(MAX - 20), posted: false },
    { what: "two-byte characters over", text: "\u00e9".repeat(MAX / 2), posted: false },
    { what: "bytes over", bytes: new Uint8Array(MAX / 2 + 1), posted: false },
  ];
  for (const c of cases) {
    const p = page();
    const call = p.api.core.invoke("x", c.bytes || c.text);
    if (c.posted) {
      assert.equal(p.posted.length, 1, c.what);
      assert.equal(p.posted[0].length, "1\n".length + MAX, c.what);
      assert.equal(await state(call), "pending", c.what);
    } else {
      assert.deepEqual(await state(call), { error: TOO_LARGE }, c.what);
      assert.deepEqual(p.posted, [], c.what);
    }
  }
});

test("pushes reach the push listeners and the event listeners they name", async () => {
  const p = page();
  const pushed = [];
  const unsubscribe = p.api.core.onPush((message) => pushed.push(message));
  p.send('push\n{"kind":"other","n":1}');
  unsubscribe();
  p.send('push\n{"kind":"other","n":2}');
  p.send("push\nnot json");
  assert.deepEqual(plain(pushed), [{ kind: "other", n: 1 }]);

  // An event listener: its listen call, its answer (the listener id), then an event for it.
  const events = [];
  const listening = p.api.event.listen("drop", (e) => events.push(e));
  await state(Promise.resolve());
  const [id, body] = p.posted[0].split("\n");
  const listen = JSON.parse(body);
  assert.equal(listen.cmd, "plugin:event|listen");
  assert.equal(listen.args.event, "drop");
  p.send(`${id}\n{"ok":true,"value":7}`);
  await listening;
  const handler = listen.args.handler;
  const event = (listeners) =>
    p.send(
      "push\n" +
        JSON.stringify({ kind: "event", event: "drop", payload: { paths: ["C:\\a.txt"] }, listeners }),
    );
  event([{ id: 7, handler }]);
  event([{ id: 8, handler }]); // another listener's id
  event([{ id: 7, handler: handler + 1 }]); // another page's handler
  assert.deepEqual(plain(events), [{ event: "drop", id: 7, payload: { paths: ["C:\\a.txt"] } }]);
});

test("without chrome.webview a call fails with a clear text and nothing waits", async () => {
  const p = page({ webview: false });
  assert.deepEqual(await state(p.api.core.invoke("greet", { name: "Ada" })), {
    error: "the page bridge is not available in this document",
  });
});
