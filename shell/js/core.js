// The global page API: window.__MOVRA__.core.invoke(command, args) -> Promise.
// Calls travel as DOM events to the shell's private script world, which adds the calling frame's
// origin (read by the engine, out of this page's reach) and hands them to the native side.
(() => {
  "use strict";
  if (window.__MOVRA__ && window.__MOVRA__.core) return;

  const INVOKE = "@invoke_event@";
  const REPLY = "@reply_event@";
  const PUSH = "@push_event@";
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const pushListeners = new Set();
  let nextId = 1;

@include:over_limit@
  const tooLarge = {};
  const isArray = Array.isArray;
  const unavailable = "the page bridge is not available in this document";

  // The message text of a call. The replacer counts the strings on the way and gives up as soon
  // as they alone pass the limit, so a huge argument is never copied into a huge message.
  const encode = (cmd, args) => {
    let bytes = null;
    if (args instanceof ArrayBuffer) bytes = new Uint8Array(args);
    else if (ArrayBuffer.isView(args))
      bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    if (bytes) {
      // Each byte takes at least a digit and a comma.
      if (bytes.length * 2 > MAX_MESSAGE_BYTES) throw tooLarge;
      return stringify({ cmd, bytes: Array.from(bytes) });
    }
    let budget = MAX_MESSAGE_BYTES;
    return stringify({ cmd, args }, function (key, value) {
      budget -= (isArray(this) ? 0 : key.length) + (typeof value === "string" ? value.length : 0);
      if (budget < 0) throw tooLarge;
      return value;
    });
  };

  // Hands a call to the shell's script world, which marks the event as taken. Nothing takes it
  // where that world does not run or has not yet re-attached its listener (after the page
  // rewrote itself with document.open()); one more try after pending microtasks settles that.
  const post = (detail) =>
    !dispatch.call(doc, new CustomEvent(INVOKE, { detail, cancelable: true }));

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        message = encode(cmd, args);
        if (message !== undefined && overLimit(message)) throw tooLarge;
      } catch (e) {
        reject(e === tooLarge ? TOO_LARGE : String(e));
        return;
      }
      const id = nextId++;
      const detail = id + "\n" + message;
      listenForReplies();
      pending.set(id, { resolve, reject });
      if (post(detail)) return;
      Promise.resolve().then(() => {
        if (!pending.has(id) || post(detail)) return;
        pending.delete(id);
        reject(unavailable);
      });
    });
  }

  const onReply = (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const newline = detail.indexOf("\n");
    const id = Number(detail.slice(0, newline));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let reply;
    try {
      reply = parse(detail.slice(newline + 1));
    } catch (e) {
      call.reject("invalid reply");
      return;
    }
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  };

  const onPush = (event) => {
    if (typeof event.detail !== "string") return;
    let message;
    try {
      message = parse(event.detail);
    } catch (e) {
      return;
    }
    for (const listener of pushListeners) {
      try {
        listener(message);
      } catch (e) {
        console.error(e);
      }
    }
  };

  // document.open() removes the document's listeners. Adding the same listener again changes
  // nothing, so the page API re-attaches its own before each call and whenever the document's
  // children are replaced, which document.open() also does; a mutation observer outlives it.
  const listenForReplies = () => {
    addListener.call(doc, REPLY, onReply);
    addListener.call(doc, PUSH, onPush);
  };
  listenForReplies();
  new MutationObserver(listenForReplies).observe(doc, { childList: true });

  const core = Object.freeze({
    invoke,
    // Messages the native side pushes to the page (events); returns a function that unsubscribes.
    onPush(listener) {
      pushListeners.add(listener);
      return () => pushListeners.delete(listener);
    },
  });
  // Events between pages through the event service: listen / once / emit / emitTo. A handler
  // number is chosen before the listen call, so an event that arrives before its answer is kept.
  const eventHandlers = new Map(); // handler number -> { callback, id }
  const newHandler = () => {
    let h;
    do h = 1 + Math.floor(Math.random() * (Number.MAX_SAFE_INTEGER - 1));
    while (eventHandlers.has(h));
    return h;
  };
  pushListeners.add((message) => {
    if (!message || message.kind !== "event" || !Array.isArray(message.listeners)) return;
    for (const { id, handler } of message.listeners) {
      const entry = eventHandlers.get(handler);
      if (!entry || (entry.id !== undefined && entry.id !== id)) continue;
      try {
        entry.callback({ event: message.event, id, payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    }
  });
  async function listen(event, callback, options = {}) {
    const handler = newHandler();
    const entry = { callback, id: undefined };
    eventHandlers.set(handler, entry);
    try {
      entry.id = await invoke("plugin:event|listen", { event, handler, target: options.target });
    } catch (e) {
      eventHandlers.delete(handler);
      throw e;
    }
    return () => {
      if (!eventHandlers.delete(handler)) return Promise.resolve();
      return invoke("plugin:event|unlisten", { event, eventId: entry.id });
    };
  }
  // The first event only, even one that arrives before the listen call has been answered; the
  // listener goes as soon as the answer names it.
  async function once(event, callback, options = {}) {
    let fired = false;
    let unlisten = null;
    unlisten = await listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      callback(e);
    }, options);
    if (fired) unlisten();
    return unlisten;
  }
  const event = Object.freeze({
    listen,
    once,
    emit: (name, payload) => invoke("plugin:event|emit", { event: name, payload }),
    emitTo: (target, name, payload) =>
      invoke("plugin:event|emit_to", { target, event: name, payload }),
  });

  Object.defineProperty(window, "__MOVRA__", {
    value: Object.freeze({ core, event }),
    writable: false,
    configurable: true,
    enumerable: false,
  });
})();
