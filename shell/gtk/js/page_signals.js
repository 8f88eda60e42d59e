// The top-level page's web features that the shell serves itself (shell/core/page_signals.hh),
// in the page's own world: the Badging API, and notification permission asked without a user
// gesture. Each signal goes as a DOM event to the shell's private world
// (page_signals_world.js), which alone can reach the native side.
(() => {
  "use strict";
  if (window.top !== window) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const signalShell = (text) =>
    dispatch.call(doc, new CustomEvent("@page_signal_event@", { detail: text }));
@include:app_badge@

  // Notification.requestPermission() without a user gesture: the engine refuses it at once, where
  // a browser asks the user. Here the shell asks (the prompt every request gets), and answers
  // "ask" once the user has answered (the request then goes to the engine inside a gesture the
  // shell lends, and the engine gets the stored answer) or "default" for "not now", which leaves
  // the engine's own state untouched, as a dismissed prompt does in a browser.
  //
  // A site whose answer the user took back in the settings: the engine's web process keeps the
  // answer it had, so the shell tells the document the site's answer itself, and that stands for
  // the engine's from then on: "forgotten" (the permission reads "default" and the next request
  // asks the shell), then "granted" or "denied" once answered.
  const Notice = window.Notification;
  if (typeof Notice !== "function" || typeof Notice.requestPermission !== "function") return;
  const request = Notice.requestPermission;
  let told = null;
  const permission = () => told || Notice.permission;
  // From the first answer told on, Notification.permission reads it.
  const tell = (answer) => {
    if (told === null) {
      const reading = {
        get permission() {
          return told;
        },
      };
      try {
        Object.defineProperty(Notice, "permission", {
          get: Object.getOwnPropertyDescriptor(reading, "permission").get,
          enumerable: true,
          configurable: true,
        });
      } catch (e) {
        // Left as the engine has it; requests still take the told answer.
      }
    }
    told = answer;
  };
  let waiting = [];
  const settle = (answer) => {
    const resolvers = waiting;
    waiting = [];
    for (const resolve of resolvers) resolve(answer);
  };
  const onAnswer = (event) => {
    if (event.detail === "@notification_answer_forgotten@") return tell("default");
    if (event.detail === "@notification_answer_granted@" || event.detail === "@notification_answer_denied@") {
      tell(event.detail);
      return settle(told);
    }
    if (!waiting.length) return;
    if (event.detail === "@notification_answer_default@") return settle("default");
    if (event.detail !== "@notification_answer_ask@") return;
    // Inside the shell's gesture: the engine takes the request and answers it from the store.
    Promise.resolve(request.call(Notice)).then(settle, () => settle(permission()));
  };
  // document.open() removes the document's listeners; a mutation observer puts this one back.
  const listen = () => addListener.call(doc, "@notification_answer_event@", onAnswer);
  listen();
  new MutationObserver(listen).observe(doc, { childList: true });
  const asking = {
    requestPermission(...args) {
      const callback = args[0];
      const answer = new Promise((resolve) => {
        const now = permission();
        if (now !== "default") return resolve(now);
        waiting.push(resolve);
        if (waiting.length === 1) signalShell("@notification_permission_signal@");
      });
      if (typeof callback === "function") answer.then((p) => callback(p));
      return answer;
    },
  };
  Object.defineProperty(Notice, "requestPermission", {
    value: asking.requestPermission,
    writable: true,
    enumerable: true,
    configurable: true,
  });
})();
