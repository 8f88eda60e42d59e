// A window's unread count: what its top-level page reports through the Badging API
// (navigator.setAppBadge / clearAppBadge) or, while the page has never called that API, through a
// count at the start of its title ("(3) Chat"). The back ends report the page's side; the core
// works out what the window and the program show (engine_base::unread_*).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.hh"

namespace shell {

// What is shown of unread messages: nothing, a mark without a number, or a number.
struct unread_badge {
  enum class kind : std::uint8_t { none, mark, count };
  kind shown = kind::none;
  std::uint64_t count = 0;  // with kind::count: at least 1
  bool or_more = false;     // with kind::count: the number is a floor, as in "(99+)"

  // A count of `n`; 0 is none, as the Badging API defines it.
  static unread_badge number(std::uint64_t n, bool or_more = false);
  static unread_badge mark() { return {kind::mark, 0, false}; }

  // The number a dock shows: a floor of "99+" counts as 100.
  std::uint64_t at_least() const { return shown == kind::count ? count + (or_more ? 1 : 0) : 0; }

  friend bool operator==(const unread_badge&, const unread_badge&) = default;
};

// The count a title begins with: "(3) …", "[3] …", "(99+) …", the bracketed number followed by a
// space or ending the title. Any other title is none.
unread_badge unread_in_title(std::string_view title);

// The window's title: "(3) Movra", "(99+) Movra", "• Movra" for a mark, `base` for none.
std::string unread_title(const unread_badge& badge, std::string_view base);

// What screen readers hear of it: "3 unread messages", "1 unread message", "Unread messages";
// empty for none.
std::string unread_description(const unread_badge& badge);

// The text a small icon shows: "1" … "9", "9+" above nine; empty for a mark (a dot) or none.
std::string unread_icon_text(const unread_badge& badge);

// The program's count from its windows' counts: their sum, or a mark when some window has a mark
// and none has a number.
unread_badge unread_total(const std::vector<unread_badge>& windows);

// True when `after` tells the user of more than `before` did: a higher number, or a mark or a
// number where there was none.
bool unread_rose(const unread_badge& before, const unread_badge& after);

// What a window's top-level page says through the page-signal channel (page_signals.hh).
struct page_signal {
  enum class kind : std::uint8_t { badge, notification_permission };
  kind what = kind::badge;
  unread_badge badge;  // with kind::badge
};
// Reads one page signal's text; anything else is an error.
result<page_signal> read_page_signal(std::string_view text);

// One window's count, document by document.
class page_unread {
 public:
  // A new top-level document has committed: it starts with no count and may use its title again.
  // Each returns true when the count changed.
  bool new_document();
  // The document called the Badging API; from now on its title counts for nothing.
  bool badge_called(const unread_badge& badge);
  // The top-level document's title changed.
  bool title_changed(std::string_view title);

  const unread_badge& current() const { return badge_; }

 private:
  bool set(const unread_badge& badge);

  unread_badge badge_;
  bool badge_api_used_ = false;
};

}  // namespace shell
