// The shell's private half of the page bridge. It runs in an isolated script world that page
// scripts cannot reach, so the origin it reports is the frame's own, not whatever a page claims.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers.__movra_ipc;
  if (!handler) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));

  doc.addEventListener("__movra_invoke", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const newline = detail.indexOf("\n");
    if (newline < 1) return;
    const id = detail.slice(0, newline);
    const frame = { origin: location.origin, url: location.href };
    handler
      .postMessage(JSON.stringify({ frame, body: detail.slice(newline + 1) }))
      .then(
        (reply) => send("__movra_reply", id + "\n" + reply),
        (error) => send("__movra_reply", id + "\n" + JSON.stringify({ ok: false, error: String(error) })),
      );
  });

  // The native side calls this (in this world) to push a message to the page's listeners.
  Object.defineProperty(window, "__movra_push", {
    value: (message) => send("__movra_push", message),
  });
})();
