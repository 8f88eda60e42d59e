// Runs as a function body in a private world of the window's top document, with the arguments
// `data` (an image from the clipboard, base64), `type` and `name`, just before the key that pastes
// reaches the page. The engine gives a page's `paste` event no file for an image on the
// clipboard, so the next trusted `paste` of this document (within two seconds) is replaced by one
// whose clipboardData holds the image as a file, besides the text the clipboard holds. Unless the
// page cancels that event, the clipboard's plain text goes into the focused field, as the
// engine's own paste would have put it.
const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
const file = new File([bytes], name, { type, lastModified: Date.now() });
const state = (globalThis.__movraPastedImage ??= { pending: null, listening: false });
if (!state.listening) {
  state.listening = true;
  addEventListener(
    "paste",
    (event) => {
      const pending = state.pending;
      if (!pending || !event.isTrusted) return;
      state.pending = null;
      if (Date.now() > pending.until) return;
      event.stopImmediatePropagation();
      event.preventDefault();
      const transfer = new DataTransfer();
      const original = event.clipboardData;
      for (const kind of original ? original.types : []) {
        if (kind !== "Files") transfer.setData(kind, original.getData(kind));
      }
      transfer.items.add(pending.file);
      const replaced = new ClipboardEvent("paste", {
        clipboardData: transfer,
        bubbles: true,
        cancelable: true,
        composed: true,
      });
      if (event.target.dispatchEvent(replaced)) {
        const text = transfer.getData("text/plain");
        if (text) document.execCommand("insertText", false, text);
      }
    },
    true,
  );
}
state.pending = { file, until: Date.now() + 2000 };
