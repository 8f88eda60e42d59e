// The shell's private half of the page bridge. It runs in an isolated script world that page
// scripts cannot reach, so the origin it reports is the frame's own, not whatever a page claims.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers.@ipc_handler@;
  if (!handler) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  const UNANSWERED = JSON.stringify({ ok: false, error: "the call ended without an answer" });

  doc.addEventListener("@invoke_event@", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const newline = detail.indexOf("\n");
    if (newline < 1) return;
    const id = detail.slice(0, newline);
    const frame = { origin: location.origin, url: location.href };
    // The native side answers through the error message of its reply: an Error whose message
    // is the reply document. A call settled without an answer resolves with nothing.
    handler
      .postMessage(JSON.stringify({ frame, body: detail.slice(newline + 1) }))
      .then(
        () => send("@reply_event@", id + "\n" + UNANSWERED),
        (error) => send("@reply_event@", id + "\n" + (error instanceof Error ? error.message : "")),
      );
  });

  // The native side calls this (in this world) to push a message to the page's listeners.
  Object.defineProperty(window, "@push_function@", {
    value: (message) => send("@push_event@", message),
  });
})();
