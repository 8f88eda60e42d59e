// Files dragged onto a built-in page, reported to the native side (wv2_drag.hh). The engine takes
// drops over the web view in its own process, so the page is where a drag can be seen. This acts
// only in a top-level document of the built-in origin, and only while files are dragged.
//
// It listens on the window in the capture phase and never stops an event, so the page's own
// handlers run as usual: a page that takes dropped files (dataTransfer.files) still gets them.
// While files are dragged it cancels dragover and drop (preventDefault): that makes the page a
// drop target, which is what lets a drop reach it at all, and keeps the engine from opening the
// dropped file in place of the page. Drags of anything else are left alone.
//
// Messages: "@drag_message_head@\n" followed by {"type":"enter"|"over"|"drop","x":X,"y":Y} or
// {"type":"leave"}; positions are client coordinates times devicePixelRatio (the web view's
// physical pixels). "over" is posted when the position has changed. A drop is posted with the
// dropped files as additional objects, from which the native side reads their paths; before the
// drop the engine gives a page no paths, so "enter" carries none.
(() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window || location.origin !== "@drag_builtin_origin@") return;
  const post = webview.postMessage.bind(webview);
  const postWithObjects =
    typeof webview.postMessageWithAdditionalObjects === "function"
      ? webview.postMessageWithAdditionalObjects.bind(webview)
      : null;
  const indexOf = Array.prototype.indexOf;
  const send = (type, at, files) => {
    const text = "@drag_message_head@\n" + JSON.stringify(at ? { type, x: at.x, y: at.y } : { type });
    if (files && postWithObjects) {
      try {
        postWithObjects(text, files);
        return;
      } catch (e) {
        // The drop is still reported, without its files.
      }
    }
    post(text);
  };

  const carriesFiles = (event) => {
    const types = event.dataTransfer && event.dataTransfer.types;
    return !!types && indexOf.call(types, "Files") >= 0;
  };
  const position = (event) => {
    const ratio = window.devicePixelRatio || 1;
    return { x: Math.round(event.clientX * ratio), y: Math.round(event.clientY * ratio) };
  };

  // A drag over the page: entered, and neither dropped nor gone. The engine sends dragleave each
  // time the pointer passes from one element to the next (after dragenter of the next one), so a
  // dragleave only ends the drag when no drag event follows it shortly: one into another element
  // of the page names it (relatedTarget) or is followed by dragover.
  let inside = false;
  let last = null;
  let leaving = 0;
  const stopLeaving = () => {
    if (leaving) clearTimeout(leaving);
    leaving = 0;
  };
  const enter = (event) => {
    inside = true;
    last = position(event);
    send("enter", last);
  };

  const handlers = {
    dragenter(event) {
      if (!carriesFiles(event)) return;
      stopLeaving();
      if (!inside) enter(event);
    },
    dragover(event) {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      stopLeaving();
      if (!inside) return enter(event);
      const at = position(event);
      if (at.x === last.x && at.y === last.y) return;
      last = at;
      send("over", at);
    },
    dragleave(event) {
      if (!inside || !carriesFiles(event) || event.relatedTarget) return;
      stopLeaving();
      leaving = setTimeout(() => {
        leaving = 0;
        inside = false;
        send("leave");
      }, 50);
    },
    drop(event) {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      stopLeaving();
      inside = false;
      send("drop", position(event), event.dataTransfer.files);
    },
  };

  // document.open() takes the window's listeners away; adding the same one again changes
  // nothing. A mutation observer, which outlives document.open(), puts them back.
  const add = EventTarget.prototype.addEventListener;
  const listen = () => {
    for (const type of Object.keys(handlers)) add.call(window, type, handlers[type], true);
  };
  listen();
  new MutationObserver(listen).observe(document, { childList: true });
})();
