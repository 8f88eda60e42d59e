// What a window does when the engine beneath its page fails: how many times the page is loaded
// again after its process has gone, and where the page may navigate to.
//
// Platform-free: the back end reports each failure with the time it saw it and acts on the
// verdict; it asks navigation_allowed() before a navigation goes ahead.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The page's process failures of one window. A page whose process keeps failing is not loaded
// again and again: after `limit` failures within `period`, the window shows the built-in error
// page instead, and nothing loads the page again until the user asks for it.
class crash_limiter {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::size_t limit = 3;
  static constexpr std::chrono::seconds period{60};

  enum class verdict : unsigned char {
    load_again,  // load the page the window had
    stop,        // show the error page; the page is not loaded again on its own
  };

  // Records a failure seen at `now` (times come in order) and says what the window does. Once
  // stopped, every further failure says stop too, until restart().
  verdict failed(clock::time_point now);
  // The user asked for the page again (the error page's Reload): the count starts afresh.
  void restart();
  bool stopped() const { return stopped_; }

 private:
  std::vector<clock::time_point> recent_;  // failures within `period` of the last one
  bool stopped_ = false;
};

// Which kind of frame a navigation is for.
enum class navigation_frame : unsigned char { top_level, child };

// True when a navigation to `url` may go ahead: an http or https address, or one of the
// back end's built-in origin (`builtin_origin`, "<scheme>://<host>", e.g. "app://localhost").
// A `file:` address and every other scheme are refused. A child frame may also hold the
// documents a page makes itself (about:, data: and blob: addresses), which reach nothing
// outside the page.
bool navigation_allowed(std::string_view url, std::string_view builtin_origin,
                        navigation_frame frame = navigation_frame::top_level);

}  // namespace shell
