// The WebView2 half of the page bridge, added to every frame at document creation. The core page
// API sends each call as an invoke event ("<id>\n<message>"); this half takes it and hands it to
// the native side with chrome.webview.postMessage, which attributes it to this frame's document
// itself: nothing written here or by the page decides the origin. The native side answers
// "<id>\n<reply>" (handed on as a reply event) or pushes "push\n<message>" (a push event).
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const send = (type, detail) => dispatch.call(doc, new CustomEvent(type, { detail }));

  const onInvoke = (event) => {
    const detail = event.detail;
    if (typeof detail !== "string" || detail.indexOf("\n") < 1) return;
    event.preventDefault(); // tells the page API that the call was taken
    post(detail);
  };
  // document.open() removes the document's listeners; adding the same one again changes
  // nothing. A mutation observer, which outlives document.open(), puts it back.
  const listen = () => EventTarget.prototype.addEventListener.call(doc, "@invoke_event@", onInvoke);
  listen();
  new MutationObserver(listen).observe(doc, { childList: true });

  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (typeof data !== "string") return;
    const newline = data.indexOf("\n");
    if (newline < 1) return;
    if (data.slice(0, newline) === "push") send("@push_event@", data.slice(newline + 1));
    else send("@reply_event@", data);
  });
})();
