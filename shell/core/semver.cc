/*
 * Parses version texts strictly and prints them back. parse_semver() cuts the text from its end:
 * the build metadata first, then the pre-release, which leaves the three dotted numbers. Each
 * piece is checked as it is cut, and any failure gives the same error, quoting the whole text.
 */
#include "shell/core/semver.hh"

#include <charconv>
#include <limits>

namespace shell {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // A lone "0" passes; "01" and an empty part do not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A number too large for 64 bits, such as 18446744073709551616, is reported through `ec` and
  // refused.
  return ec == std::errc() && p == s.data() + s.size();
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches "a..b", and also "a.", whose last search starts at the end of the text.
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // As a pre-release "rc.01" is refused but "rc.01a" is not, since a letter makes the identifier
    // non-numeric. Build metadata may hold "01".
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string semver::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

result<semver> parse_semver(std::string_view text) {
  auto bad = [&] {
    return fail(errc::invalid_argument, "invalid version: \"" + std::string(text) + "\"");
  };
  semver v;
  std::string_view rest = text;
  // The '+' has to be cut before the '-', because build metadata may contain hyphens: "1.0.0+a-b"
  // has the build "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return bad();
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return bad();
    v.pre = std::string(pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return bad();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return bad();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace shell
