// The opener's page API: window.__MOVRA__.opener.{openUrl, revealItemInDir, openPath}, each a
// Promise of the call's result. Added beside the core page API, which it needs.
(() => {
  "use strict";
  const shell = window.__MOVRA__;
  if (!shell || !shell.core || shell.opener) return;
  const invoke = shell.core.invoke;
  const opener = Object.freeze({
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
    revealItemInDir: (path) =>
      invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(path) ? path : [path] }),
    openPath: (path, openWith) => invoke("plugin:opener|open_path", { path, with: openWith }),
  });
  Object.defineProperty(window, "__MOVRA__", {
    value: Object.freeze({ ...shell, opener }),
    writable: false,
    configurable: true,
  });
})();
