// One WebView2 web view filling the client area of a top-level window, as the window sees it: made
// in named steps (wv2_webview.cc), each of its concerns in a file of its own (the map in wv2.hh).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/base/result.hh"
#include "shell/core/engine.hh"
#include "shell/win32/wv2_runtime.hh"

namespace shell::wv2 {

// The browser arguments that every environment starts with unless the window record names its
// own: the engine's out-of-process dialog and PDF interfaces off.
inline constexpr std::wstring_view default_browser_arguments =
    L"--disable-features=msWebOOUI,msPdfOOUI";
// The browser argument added to the defaults or to the window record's own: media may play with
// sound before the user has touched the page (a chat's sound for a new message), unless the
// record names an autoplay policy of its own.
inline constexpr std::wstring_view autoplay_browser_argument =
    L"--autoplay-policy=no-user-gesture-required";

// The WebView2 half of the page bridge: it carries the core page API's calls to
// chrome.webview.postMessage and hands the native side's replies and pushes back to it.
extern const std::string_view webview2_bridge_script;
// The page's signals (shell/core/page_signals.hh): the Badging API of the top-level document,
// posted with chrome.webview.postMessage (signal_webview2.js).
extern const std::string_view webview2_signal_script;
// The keys that the page may cancel before the window acts on them: Ctrl+, (keys_webview2.js).
extern const std::string_view webview2_keys_script;

class engine;
namespace com {
struct ICoreWebView2;
}

// What a web view needs of its window and engine.
struct webview_site {
  HWND window = nullptr;
  std::string label;
  // The built-in origin, the page bridge, and the host that serves assets and takes events (as
  // the engine has it at the time: none while it has no host).
  engine* owner = nullptr;
  // Called once, when the first navigation has completed: the window can be shown.
  std::function<void()> on_first_paint;
};

class webview_host {
 public:
  // Creates the environment and the controller, completing both through this thread's message
  // loop, applies the settings, adds the page scripts and the resource filter, and starts the
  // first navigation. Nothing of the window is shown here. When a process of the engine fails
  // later, the host loads the page again or makes its web view anew in the same window
  // (wv2_recovery.cc).
  static result<std::unique_ptr<webview_host>> create(
      std::shared_ptr<const webview2_runtime> runtime, webview_site site,
      const webview_options& options);

  virtual ~webview_host() = default;
  // The window's client area changed (size, DPI; an empty area, minimised or hidden, takes the
  // web view out of view: hidden, with a low memory target).
  virtual void fit(const RECT& client_area) = 0;
  virtual void window_moved() = 0;
  virtual void focus() = 0;
  // Closes the controller; called once when the window goes.
  virtual void close() = 0;
  // Whether the page shows an element fullscreen, and with it the window covers its monitor.
  virtual bool fullscreen() const = 0;
  // Sends a text to the core page API's push listeners of the top-level document.
  virtual void push_to_pages(std::string_view message) = 0;
  virtual result<void> toggle_devtools() = 0;
  // The page's zoom (the controller's ZoomFactor), also for a web view made anew later.
  virtual result<void> set_zoom(double zoom) = 0;
  // The web view as the engine has it now; null between web views.
  virtual com::ICoreWebView2* core() const = 0;
  // Whether it shows a page of another origin than the built-in one.
  virtual bool shows_web_page() const = 0;
  // Opens the window's start page (on the built-in origin) again.
  virtual void open_start_page() = 0;
};

}  // namespace shell::wv2
