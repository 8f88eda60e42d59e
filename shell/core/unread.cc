#include "shell/core/unread.hh"

#include <charconv>

#include "shell/core/page_signals.hh"

namespace shell {
namespace {

// The largest count a page can set: the Badging API takes an [EnforceRange] unsigned long long,
// which JavaScript numbers hold exactly up to 2^53 - 1.
constexpr std::uint64_t max_count = (std::uint64_t{1} << 53) - 1;

std::optional<std::uint64_t> read_count(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = digits.data() + digits.size();
  auto [at, ec] = std::from_chars(digits.data(), end, n);
  if (ec != std::errc{} || at != end || n > max_count) return std::nullopt;
  return n;
}

}  // namespace

unread_badge unread_badge::number(std::uint64_t n, bool or_more) {
  if (n == 0) return {};
  return {kind::count, n, or_more};
}

unread_badge unread_in_title(std::string_view title) {
  if (title.size() < 3 || (title[0] != '(' && title[0] != '[')) return {};
  const char close = title[0] == '(' ? ')' : ']';
  const std::size_t end = title.find(close);
  if (end == std::string_view::npos) return {};
  std::string_view inside = title.substr(1, end - 1);
  const bool or_more = !inside.empty() && inside.back() == '+';
  if (or_more) inside.remove_suffix(1);
  for (char c : inside)
    if (c < '0' || c > '9') return {};
  std::string_view after = title.substr(end + 1);
  if (!after.empty() && after[0] != ' ') return {};
  auto n = read_count(inside);
  return n ? unread_badge::number(*n, or_more) : unread_badge{};
}

std::string unread_title(const unread_badge& badge, std::string_view base) {
  switch (badge.shown) {
    case unread_badge::kind::none:
      return std::string(base);
    case unread_badge::kind::mark:
      return "\u2022 " + std::string(base);
    case unread_badge::kind::count:
      break;
  }
  return "(" + std::to_string(badge.count) + (badge.or_more ? "+) " : ") ") + std::string(base);
}

std::string unread_description(const unread_badge& badge) {
  switch (badge.shown) {
    case unread_badge::kind::none:
      return {};
    case unread_badge::kind::mark:
      return "Unread messages";
    case unread_badge::kind::count:
      break;
  }
  if (badge.count == 1 && !badge.or_more) return "1 unread message";
  return std::to_string(badge.count) + (badge.or_more ? "+" : "") + " unread messages";
}

std::string unread_icon_text(const unread_badge& badge) {
  if (badge.shown != unread_badge::kind::count) return {};
  if (badge.at_least() > 9) return "9+";
  return std::to_string(badge.count);
}

unread_badge unread_total(const std::vector<unread_badge>& windows) {
  std::uint64_t sum = 0;
  bool or_more = false;
  bool marked = false;
  for (const auto& w : windows) {
    if (w.shown == unread_badge::kind::mark) marked = true;
    if (w.shown != unread_badge::kind::count) continue;
    sum = sum + w.count > max_count ? max_count : sum + w.count;
    or_more = or_more || w.or_more;
  }
  if (sum > 0) return unread_badge::number(sum, or_more);
  return marked ? unread_badge::mark() : unread_badge{};
}

bool unread_rose(const unread_badge& before, const unread_badge& after) {
  if (after.shown == unread_badge::kind::none) return false;
  if (before.shown == unread_badge::kind::none) return true;
  return after.at_least() > before.at_least();
}

result<page_signal> read_page_signal(std::string_view text) {
  if (text == notification_permission_signal)
    return page_signal{page_signal::kind::notification_permission, {}};
  if (text == badge_signal) return page_signal{page_signal::kind::badge, unread_badge::mark()};
  if (text.substr(0, badge_signal.size()) == badge_signal && text.size() > badge_signal.size() &&
      text[badge_signal.size()] == ' ') {
    if (auto n = read_count(text.substr(badge_signal.size() + 1)))
      return page_signal{page_signal::kind::badge, unread_badge::number(*n)};
  }
  return unexpected<error>(make_error(errc::invalid_argument, "not a page signal"));
}

bool page_unread::set(const unread_badge& badge) {
  if (badge == badge_) return false;
  badge_ = badge;
  return true;
}

bool page_unread::new_document() {
  badge_api_used_ = false;
  return set({});
}

bool page_unread::badge_called(const unread_badge& badge) {
  badge_api_used_ = true;
  return set(badge);
}

bool page_unread::title_changed(std::string_view title) {
  if (badge_api_used_) return false;
  return set(unread_in_title(title));
}

}  // namespace shell
