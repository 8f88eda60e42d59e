#include "shell/core/url.hh"

namespace shell {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_scheme_char(c)) return {};
    scheme.push_back(lower(c));
  }
  return scheme;
}

std::string origin_of(std::string_view url) {
  const std::string_view::size_type sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || scheme_of(url).size() != sep) return {};
  const auto end = url.find_first_of("/?#", sep + 3);
  std::string_view authority =
      url.substr(sep + 3, end == std::string_view::npos ? url.npos : end - sep - 3);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  return std::string(url.substr(0, sep + 3)) + std::string(authority);
}

}  // namespace shell
