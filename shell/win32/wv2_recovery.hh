// What a window keeps across the web views it has had, so that it recovers when a process of the
// engine fails (wv2_recovery.cc): its page's failures so far, the page to load again, the prompt
// about a page that does not respond, and the way to make its web view anew. Private to the
// wv2_* files.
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

// The question about a page that does not respond, while it is on the screen.
struct hung_page_prompt {
  bool open = false;       // asked, or about to be
  HWND dialog = nullptr;   // the dialog, once it exists
  bool withdrawn = false;  // closed by the host: the page answered again or went
};

// Closes the prompt, or keeps it from opening, without an answer from the user (wv2_recovery.cc).
void withdraw(hung_page_prompt& prompt);

struct window_recovery {
  crash_limiter limiter;
  // The page the window had (the last top-level http(s) or built-in page that committed): what a
  // failure loads again.
  std::string page;
  hung_page_prompt prompt;
  unsigned prompts = 0;  // the prompts opened so far: a late answer of the page finds its own
  crash_limiter::clock::time_point quiet_until{};  // no prompt before this: the user waits
  bool shown = false;                              // the window has shown its first page
  // Makes the window's web view anew (wv2_webview.cc): a new controller, in a new environment
  // when `new_environment`, that opens `url`. Empty once the window has gone.
  std::function<void(bool new_environment, std::string url)> remake;
  // A remake is under way (its creation runs the message loop); one asked for meanwhile waits
  // here and follows it.
  bool remaking = false;
  std::optional<std::pair<bool, std::string>> remake_again;
};

}  // namespace shell::wv2
