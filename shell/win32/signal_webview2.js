// The page's signals to the shell on WebView2 (shell/core/page_signals.hh), added to every frame at
// document creation: the Badging API of the top-level document. Each signal goes to the native
// side with chrome.webview.postMessage as its own text ("badge 3"), which has no line break and so
// is never a bridge call ("<id>\n<message>") or a drag message ("drag\n<message>"). The native
// side takes it only from the top-level document, as the engine names the sender.
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const signalShell = (text) => post(text);
@include:app_badge@
})();
