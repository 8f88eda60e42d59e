// Link clicks that would open a new window, and Ctrl- or Shift-clicks on any link, go to the
// system's default handler through open_url when they point to a web, mail or phone address.
// Added to every document of every frame; does nothing where the page API is missing.
(() => {
  "use strict";
  const shell = window.__MOVRA__;
  if (!shell || !shell.core || typeof shell.core.invoke !== "function") return;
  const invoke = shell.core.invoke;
  // Taken now, before any page script runs.
  const URLCtor = URL;
  const forwarded = ["http:", "https:", "mailto:", "tel:"];
  const ignore = () => {};

  const linkIn = (path) => {
    for (const node of path) {
      if (node && node.nodeType === 1 && String(node.nodeName).toUpperCase() === "A") return node;
    }
    return null;
  };

  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkIn(event.composedPath());
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URLCtor(link.href);
    } catch (e) {
      return;
    }
    if (!forwarded.includes(url.protocol)) return;
    event.preventDefault();
    // Neither awaited nor reported: a refused or failed call changes nothing on the page.
    invoke("plugin:opener|open_url", { url: url.toString() }).then(ignore, ignore);
  });
})();
