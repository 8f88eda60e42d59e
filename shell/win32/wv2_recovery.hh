// What a window keeps across the web views it has had, so that it recovers when a process of the
// engine fails (wv2_recovery.cc): its page's failures so far, the page to load again, the prompts
// about a page that does not respond and about a web view that could not be made again, and the
// way to make its web view anew. Private to the wv2_* files.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/core/recovery.hh"

namespace shell::wv2 {

// The built-in page shown instead of the page once its process has failed too often; its Reload
// button (and F5, Ctrl+R) opens the chat page again.
inline constexpr std::string_view stopped_page = "stopped.html";
// After the user chose to wait for a page that does not respond, the runtime's reports of it
// ask nothing for this long.
inline constexpr std::chrono::seconds wait_before_asking_again{10};

// A question of the window's in a task dialog, while it is on the screen.
struct window_prompt {
  bool open = false;        // asked, or about to be
  HWND dialog = nullptr;    // the dialog, once it exists
  bool withdrawn = false;   // closed by the host: the question no longer applies
  int withdraw_button = 0;  // the button that closes the dialog when it is withdrawn
};

// Closes the prompt, or keeps it from opening, without an answer from the user (wv2_recovery.cc).
void withdraw(window_prompt& prompt);

// The answer to "Movra stopped unexpectedly".
enum class stopped_answer : unsigned char { reload, close, withdrawn };

// Asks in a dialog owned by `window`, empty since its web view could not be made again, whether to
// try again or to close the window, and returns once it is answered or withdrawn. Neither Escape
// nor the close box answers it.
stopped_answer ask_after_failed_remake(HWND window, window_prompt& prompt);

struct window_recovery {
  crash_limiter limiter;
  // The page the window had (the last top-level http(s) or built-in page that committed): what a
  // failure loads again.
  std::string page;
  window_prompt hung_prompt;  // "The page is not responding"
  unsigned prompts = 0;  // the hung prompts opened so far: a late answer of the page finds its own
  crash_limiter::clock::time_point quiet_until{};  // no prompt before this: the user waits
  bool shown = false;                              // the window has shown its first page
  // Makes the window's web view anew (wv2_webview.cc): a new controller, in a new environment
  // when `new_environment`, that opens `url`. Empty once the window has gone.
  std::function<void(bool new_environment, std::string url)> remake;
  // A remake is under way (its creation and the prompt after a failed one run the message loop);
  // one asked for meanwhile waits here and follows it.
  bool remaking = false;
  std::optional<std::pair<bool, std::string>> remake_again;
  window_prompt stopped_prompt;  // "Movra stopped unexpectedly", after a failed remake
};

}  // namespace shell::wv2
