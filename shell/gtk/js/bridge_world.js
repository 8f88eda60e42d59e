// The shell's private half of the page bridge. It runs in an isolated script world that page
// scripts cannot reach, so the origin it reports is the frame's own, not whatever a page claims.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers.@ipc_handler@;
  if (!handler) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  // The native side's limit and text for a message that is too large: checked here on the
  // length alone, before anything is copied, so an oversized call is answered at once.
  const MAX_MESSAGE_BYTES = @max_message_bytes_text@;
  const TOO_LARGE = "@too_large_error@";
  const UNANSWERED = JSON.stringify({ ok: false, error: "the call ended without an answer" });

  // Whether `text` takes more than MAX_MESSAGE_BYTES in UTF-8 (a lone surrogate as U+FFFD). A
  // UTF-16 unit takes one to three bytes: counts only when that matters.
  const overLimit = (text) => {
    const n = text.length;
    let bytes = n;
    if (bytes > MAX_MESSAGE_BYTES) return true;
    if (n * 3 <= MAX_MESSAGE_BYTES) return false;
    for (let i = 0; i < n && bytes <= MAX_MESSAGE_BYTES; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) continue;
      bytes += c < 0x800 ? 1 : 2;
      if (c >= 0xd800 && c < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) i++;
    }
    return bytes > MAX_MESSAGE_BYTES;
  };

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
      // The message goes as an object, not as text: nothing is copied into a second string, and
      // the native side reads the body's length before it converts anything.
      // The native side answers through the error message of its reply: an Error whose message
      // is the reply document. A call settled without an answer resolves with nothing.
      handler
        .postMessage({ frame: { origin: location.origin, url }, body })
        .then(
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
