  // The Badging API of the top-level document: navigator.setAppBadge(contents) and
  // navigator.clearAppBadge(), as the web defines them. The count is an [EnforceRange] unsigned
  // long long: a negative or non-finite one, or one above 2^53 - 1, rejects with a TypeError and
  // changes nothing; a fraction is cut off; 0 clears; no count at all shows a mark. Each hands
  // its signal (shell/core/page_signals.hh) to `signalShell`, which the including script defines.
  if (window.top === window && typeof Navigator === "function") {
    const badgeCount = (contents) => {
      const n = +contents; // ToNumber: a TypeError for a Symbol or a BigInt
      if (!Number.isFinite(n)) throw new TypeError("The badge count must be a finite number.");
      const whole = Math.trunc(n);
      if (whole < 0 || whole > Number.MAX_SAFE_INTEGER)
        throw new TypeError("The badge count is outside the range 0 to 2^53 - 1.");
      return whole === 0 ? 0 : whole; // -0 is 0
    };
    const badging = {
      setAppBadge(...args) {
        try {
          const contents = args[0];
          signalShell(contents === undefined ? "@badge_signal@" : "@badge_signal@ " + badgeCount(contents));
          return Promise.resolve();
        } catch (e) {
          return Promise.reject(e);
        }
      },
      clearAppBadge() {
        signalShell("@badge_signal@ 0");
        return Promise.resolve();
      },
    };
    for (const name of ["setAppBadge", "clearAppBadge"]) {
      Object.defineProperty(Navigator.prototype, name, {
        value: badging[name],
        writable: true,
        enumerable: true,
        configurable: true,
      });
    }
  }
