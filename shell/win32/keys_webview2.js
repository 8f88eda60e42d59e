// The keys of the window that the page may cancel, on WebView2 (shell/win32/wv2_settings.hh):
// Ctrl+, opens the settings. The page sees the key first; once the key's dispatch is over and the
// page has not cancelled it, the top-level document posts "@settings_key_message@" with
// chrome.webview.postMessage. Frames post nothing.
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window) return;
  const post = webview.postMessage.bind(webview);
  window.addEventListener("keydown", (event) => {
    if (!event.isTrusted || event.repeat || event.key !== ",") return;
    if (!event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return;
    setTimeout(() => {
      if (!event.defaultPrevented) post("@settings_key_message@");
    }, 0);
  });
})();
