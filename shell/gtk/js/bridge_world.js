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

  const onInvoke = (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const newline = detail.indexOf("\n");
    if (newline < 1) return;
    event.preventDefault(); // tells the page API that the call was taken
    const id = detail.slice(0, newline);
    const answer = (reply) => send("@reply_event@", id + "\n" + reply);
    const refuse = (error) => answer(JSON.stringify({ ok: false, error: String(error) }));
    const url = location.href;
    const body = detail.slice(newline + 1);
    // The frame's address (a data: address can be long) counts as a message of its own.
    if (overLimit(body) || url.length > MAX_MESSAGE_BYTES) return refuse(TOO_LARGE);
    try {
      // One text, origin "\n" address "\n" body: the cheapest value to post, and the native side
      // reads its length before converting it. The native side answers through the error
      // message of its reply: an Error whose message is the reply document. A call settled
      // without an answer resolves with nothing.
      handler.postMessage(location.origin + "\n" + url + "\n" + body).then(
        () => answer(UNANSWERED),
        (error) => (error instanceof Error ? answer(error.message) : refuse(error)),
      );
    } catch (e) {
      refuse(e);
    }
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
