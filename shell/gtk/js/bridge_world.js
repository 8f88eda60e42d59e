// The shell's private half of the page bridge. It runs in an isolated script world that page
// scripts cannot reach, so the origin it reports is the frame's own, not whatever a page claims.
//
// What it posts and what it gets back are texts of lines (see the native post reader): calls made
// in one turn travel together, a large body in pieces, and answers come back as they are ready,
// a long one in pieces too, through one wait at a time.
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
  // A body longer than this many UTF-16 units travels in pieces of at most this length, so that
  // no one message keeps the native side busy for long.
  const PIECE_UNITS = 4 * 1024 * 1024;
  // The first piece is short: from it the native side decides whether this frame may call
  // anything at all, before anything large crosses.
  const FIRST_PIECE_UNITS = GATHERED_UNITS;

  const answer = (id, reply) => send("@reply_event@", id + "\n" + reply);
  const failure = (error) => JSON.stringify({ ok: false, error: String(error) });

  // Posts `text` and calls `read` with the answer text. The native side answers through the
  // error message of its reply, an Error whose message is the text; a message settled without an
  // answer resolves with nothing, which fails as `fail` does for an error of the engine's.
  const postText = (text, read, fail) => {
    try {
      handler.postMessage(text).then(
        () => fail(UNANSWERED),
        (error) => (error instanceof Error ? read(error.message) : fail(failure(error))),
      );
    } catch (e) {
      fail(failure(e));
    }
  };

  // Posts one text of calls, or a wait for them, and hands on the answers to the calls `ids` (one
  // id per call, in order; an answered call's id is cleared). `pieces` gathers long answers.
  const post = (ids, text, pieces = []) => {
    const all = (reply) => {
      for (const id of ids) if (id !== undefined) answer(id, reply);
    };
    postText(
      text,
      (message) => {
        const lines = message.split("\n");
        const first = lines[0];
        if (first === "*") return all(lines[1]);
        for (let i = 1; i < lines.length; i++) {
          const line = lines[i];
          const space = line.indexOf(" ");
          const piece = line.charCodeAt(space - 1) === 43; // "+": more of this answer follows
          const index = Number(line.slice(0, piece ? space - 1 : space));
          const id = ids[index];
          if (space < 1 || id === undefined) continue;
          let reply = line.slice(space + 1);
          if (piece) {
            (pieces[index] || (pieces[index] = [])).push(reply);
            continue;
          }
          if (pieces[index]) {
            pieces[index].push(reply);
            reply = pieces[index].join("");
            pieces[index] = undefined;
          }
          ids[index] = undefined;
          answer(id, reply);
        }
        // The answers still to come: one wait at a time.
        if (first) post(ids, location.origin + "\n\nwait\n" + first, pieces);
      },
      all,
    );
  };

  // The calls of this turn not posted yet, and those made while a large body goes in pieces,
  // which wait behind it so that the native side still takes calls in the order they were made.
  let gathered = null;
  let behind = null;

  const flush = () => {
    const calls = gathered;
    gathered = null;
    if (!calls) return;
    // The frame's address (a data: address can be long) counts as a message of its own.
    const url = location.href;
    if (url.length > MAX_MESSAGE_BYTES) {
      for (const id of calls.ids) answer(id, failure(TOO_LARGE));
      return;
    }
    // Only the last body may hold a line break.
    post(calls.ids, location.origin + "\n" + url + "\n" + calls.ids.length + "\n" +
      calls.bodies.join("\n"));
  };

  // Sends a long body piece by piece, each once the one before it has been taken; the last one
  // makes the call.
  const sendInPieces = (id, body) => {
    behind = [];
    const url = location.href;
    const head = location.origin + "\n" + url + "\n";
    const done = () => {
      const waiting = behind;
      behind = null;
      for (const [id, body] of waiting) take(id, body);
    };
    if (url.length > MAX_MESSAGE_BYTES) {
      answer(id, failure(TOO_LARGE));
      return done();
    }
    let at = 0;
    const next = (token) => {
      let end = Math.min(at + (at === 0 ? FIRST_PIECE_UNITS : PIECE_UNITS), body.length);
      // A piece ends before a character, never between the two halves of one.
      if (end < body.length && (body.charCodeAt(end - 1) & 0xfc00) === 0xd800) end--;
      const piece = body.slice(at, end);
      at = end;
      if (at === body.length) {
        post([id], head + "last\n" + token + "\n" + piece);
        return done();
      }
      const fail = (reply) => {
        answer(id, reply);
        done();
      };
      postText(head + "piece\n" + token + "\n" + piece,
        (message) => {
          const lines = message.split("\n");
          if (lines[0] === "*" || !lines[0]) return fail(lines[0] === "*" ? lines[1] : UNANSWERED);
          next(lines[0]);
        },
        fail);
    };
    next("");
  };

  // Takes one call: posted with the others of this turn, or alone in pieces.
  const take = (id, body) => {
    if (behind) return behind.push([id, body]);
    if (body.length > PIECE_UNITS) {
      flush();
      return sendInPieces(id, body);
    }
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

  const onInvoke = (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const newline = detail.indexOf("\n");
    if (newline < 1) return;
    event.preventDefault(); // tells the page API that the call was taken
    const id = detail.slice(0, newline);
    const body = detail.slice(newline + 1);
    if (overLimit(body)) return answer(id, failure(TOO_LARGE));
    take(id, body);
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
