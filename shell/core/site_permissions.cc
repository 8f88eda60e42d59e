#include "shell/core/site_permissions.hh"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

using json = nlohmann::json;

constexpr int format_version = 1;
constexpr std::size_t max_name_bytes = 2048;

constexpr std::string_view answer_name(site_answer a) {
  return a == site_answer::allow ? "allow" : "block";
}

std::optional<site_answer> parse_answer(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "allow") return site_answer::allow;
  if (text == "block") return site_answer::block;
  return std::nullopt;
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

unexpected<error> damaged(std::string what) {
  return fail(errc::invalid_argument, "site permissions: " + std::move(what));
}

}  // namespace

bool site_permissions::valid_origin(std::string_view origin) {
  if (origin.empty() || origin.size() > max_name_bytes) return false;
  auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 == origin.size()) return false;
  std::string_view scheme = origin.substr(0, sep);
  if (scheme[0] < 'a' || scheme[0] > 'z') return false;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return false;
  for (char c : origin.substr(sep + 3))
    if (c <= ' ' || c > '~' || c == '/' || c == '?' || c == '#' || c == '\\') return false;
  return true;
}

bool site_permissions::valid_permission(std::string_view permission) {
  if (permission.empty() || permission.size() > max_name_bytes) return false;
  return std::all_of(permission.begin(), permission.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' ||
           c == '_';
  });
}

result<site_permissions> site_permissions::parse(std::string_view text) {
  site_permissions store;
  if (blank(text)) return store;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return damaged("not JSON");
  if (!doc.is_object()) return damaged("not an object");
  auto format = doc.find("format");
  if (format == doc.end() || !format->is_number_integer())
    return damaged("\"format\" is missing or not a number");
  if (*format != format_version)
    return damaged("format " + format->dump() + " is not format " + std::to_string(format_version));
  auto sites = doc.find("sites");
  if (sites == doc.end() || !sites->is_object())
    return damaged("\"sites\" is missing or not an object");
  for (const auto& [origin, entries] : sites->items()) {
    if (!valid_origin(origin)) return damaged("\"" + origin + "\" is not an origin");
    if (!entries.is_object()) return damaged("the answers of " + origin + " are not an object");
    for (const auto& [permission, value] : entries.items()) {
      if (!valid_permission(permission))
        return damaged("\"" + permission + "\" of " + origin + " is not a permission name");
      auto answer = parse_answer(value);
      if (!answer)
        return damaged("the answer " + value.dump() + " of " + origin + " for " + permission +
                       " is neither \"allow\" nor \"block\"");
      store.sites_[origin][permission] = *answer;
    }
  }
  // An origin without answers is dropped, as set/forget never leave one.
  std::erase_if(store.sites_, [](const auto& site) { return site.second.empty(); });
  return store;
}

std::optional<site_answer> site_permissions::find(std::string_view origin,
                                                  std::string_view permission) const {
  auto site = sites_.find(origin);
  if (site == sites_.end()) return std::nullopt;
  auto entry = site->second.find(permission);
  if (entry == site->second.end()) return std::nullopt;
  return entry->second;
}

result<void> site_permissions::set(std::string_view origin, std::string_view permission,
                                   site_answer answer) {
  if (!valid_origin(origin))
    return fail(errc::invalid_argument, "not an origin: " + std::string(origin));
  if (!valid_permission(permission))
    return fail(errc::invalid_argument, "not a permission name: " + std::string(permission));
  auto site = sites_.find(origin);
  if (site == sites_.end()) site = sites_.emplace(std::string(origin), answers{}).first;
  site->second.insert_or_assign(std::string(permission), answer);
  return {};
}

bool site_permissions::forget(std::string_view origin, std::string_view permission) {
  auto site = sites_.find(origin);
  if (site == sites_.end()) return false;
  auto entry = site->second.find(permission);
  if (entry == site->second.end()) return false;
  site->second.erase(entry);
  if (site->second.empty()) sites_.erase(site);
  return true;
}

std::vector<std::string> site_permissions::origins_with(std::string_view permission,
                                                        site_answer answer) const {
  std::vector<std::string> origins;
  for (const auto& [origin, entries] : sites_) {
    auto entry = entries.find(permission);
    if (entry != entries.end() && entry->second == answer) origins.push_back(origin);
  }
  return origins;
}

void site_permissions::each_answer(
    const std::function<void(const std::string&, const std::string&, site_answer)>& visit) const {
  for (const auto& [origin, entries] : sites_)
    for (const auto& [permission, answer] : entries) visit(origin, permission, answer);
}

std::string site_permissions::serialise() const {
  json sites = json::object();
  for (const auto& [origin, entries] : sites_) {
    json site = json::object();
    for (const auto& [permission, answer] : entries) site[permission] = answer_name(answer);
    sites[origin] = std::move(site);
  }
  json doc = {{"format", format_version}, {"sites", std::move(sites)}};
  return doc.dump(2) + "\n";
}

}  // namespace shell
