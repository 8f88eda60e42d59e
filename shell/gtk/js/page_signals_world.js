// The shell's private half of the top-level page's signals (page_signals.js), in the bridge's
// isolated world: it takes each signal event of the page's document to the native side. It runs
// in the top-level document only, so a frame's signals reach nothing.
(() => {
  "use strict";
  if (window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers.@page_signal_handler@;
  if (!handler) return;
  const doc = document;
  // Badge signals of one turn travel as the last of them: a page that sets its count in a loop
  // sends one message, not thousands.
  let badge = null;
  const sendBadge = () => {
    const text = badge;
    badge = null;
    handler.postMessage(text);
  };
  const onSignal = (event) => {
    const text = event.detail;
    if (typeof text !== "string" || text.length > 64) return;
    if (!text.startsWith("@badge_signal@")) return handler.postMessage(text);
    if (badge === null) setTimeout(sendBadge, 0);
    badge = text;
  };
  // document.open() removes the document's listeners; a mutation observer puts this one back.
  const listen = () => doc.addEventListener("@page_signal_event@", onSignal);
  listen();
  new MutationObserver(listen).observe(doc, { childList: true });
})();
