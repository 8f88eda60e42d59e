// The shell's private half of the page bridge. It runs in an isolated script world that page
// scripts cannot reach, so the origin it reports is the frame's own, not whatever a page claims.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers.@ipc_handler@;
  if (!handler) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const UNANSWERED = JSON.stringify({ ok: false, error: "the call ended without an answer" });
@include:over_limit@
  // Calls made in one turn travel together, up to about this many UTF-16 units of bodies; a
  // larger body travels alone.
  const GATHERED_UNITS = 65536;

  const answer = (id, reply) => send("@reply_event@", id + "\n" + reply);
  const refuse = (id, error) => answer(id, JSON.stringify({ ok: false, error: String(error) }));

  // Posts one text and hands on the answers to the calls `ids` (one id per call, in order; an
  // answered call's id is cleared). The native side answers through the error message of its
  // reply, an Error whose message is the answer text (see the native post reader); a message
  // settled without an answer resolves with nothing.
  const post = (ids, text) => {
    const all = (reply) => {
      for (const id of ids) if (id !== undefined) answer(id, reply);
    };
    const read = (error) => {
      if (!(error instanceof Error)) return all(JSON.stringify({ ok: false, error: String(error) }));
      const lines = error.message.split("\n");
      const first = lines[0];
      if (first === "*") return all(lines[1]);
      for (let i = 1; i < lines.length; i++) {
        const line = lines[i];
        const space = line.indexOf(" ");
        const index = Number(line.slice(0, space));
        const id = ids[index];
        if (space < 1 || id === undefined) continue;
        ids[index] = undefined;
        answer(id, line.slice(space + 1));
      }
      // The answers still to come: one wait at a time.
      if (first) post(ids, location.origin + "\n\nwait\n" + first);
    };
    try {
      handler.postMessage(text).then(() => all(UNANSWERED), read);
    } catch (e) {
      all(JSON.stringify({ ok: false, error: String(e) }));
    }
  };

  // The calls of this turn not posted yet.
  let gathered = null;
  const flush = () => {
    const calls = gathered;
    gathered = null;
    if (!calls) return;
    // The frame's address (a data: address can be long) counts as a message of its own.
    const url = location.href;
    if (url.length > MAX_MESSAGE_BYTES) return calls.ids.forEach((id) => refuse(id, TOO_LARGE));
    // Only the last body may hold a line break.
    post(calls.ids, location.origin + "\n" + url + "\n" + calls.ids.length + "\n" +
      calls.bodies.join("\n"));
  };

  const onInvoke = (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const newline = detail.indexOf("\n");
    if (newline < 1) return;
    event.preventDefault(); // tells the page API that the call was taken
    const id = detail.slice(0, newline);
    const body = detail.slice(newline + 1);
    if (overLimit(body)) return refuse(id, TOO_LARGE);
    if (body.length >= GATHERED_UNITS) flush();
    if (!gathered) {
      gathered = { ids: [], bodies: [], units: 0 };
      queueMicrotask(flush);
    }
    gathered.ids.push(id);
    gathered.bodies.push(body);
    gathered.units += body.length;
    if (gathered.units >= GATHERED_UNITS || body.indexOf("\n") >= 0) flush();
  };
  // document.open() removes the document's listeners; adding the same one again changes
  // nothing. A mutation observer, which outlives document.open(), puts it back.
  const listen = () => doc.addEventListener("@invoke_event@", onInvoke);
  listen();
  new MutationObserver(listen).observe(doc, { childList: true });

  // The native side calls this (in this world) to push a message to the page's listeners.
  Object.defineProperty(window, "@push_function@", {
    value: (message) => send("@push_event@", message),
  });
})();
