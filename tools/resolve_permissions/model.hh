// What the permission resolver reads (areas of the catalogue, the capability), what it makes of
// them (the resolution), and how its steps report failure: as a value holding a message that
// names the file, member or reference at fault.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/base/result.hh"

namespace resolve_permissions {

// A value, or the message that says why there is none.
template <class T>
using outcome = shell::expected<T, std::string>;

inline shell::unexpected<std::string> failure(std::string message) {
  return shell::unexpected<std::string>(std::move(message));
}

inline std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// ---------------------------------------------------------------------------------------------
// Read from the files.

struct scope_item {
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::variant<std::monostate, bool, std::string> app;
  bool operator==(const scope_item&) const = default;
};

struct scope_lists {
  std::vector<scope_item> allow;
  std::vector<scope_item> deny;
  bool empty() const { return allow.empty() && deny.empty(); }
};

struct permission {
  std::string identifier;
  std::vector<std::string> allow;  // commands it admits
  std::vector<std::string> deny;   // commands it refuses
  scope_lists scope;
};

struct permission_set {
  std::string identifier;
  std::vector<std::string> members;  // references, local or qualified
};

// One catalogue file.
struct area {
  std::string key;  // "core:window"
  std::string file;
  std::vector<std::string> commands;
  std::map<std::string, permission> permissions;
  std::map<std::string, permission_set> sets;
  std::vector<std::string> set_order;  // sets in file order, for checking their references
};

struct capability {
  std::string identifier;
  std::string file;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// ---------------------------------------------------------------------------------------------
// Resolved.

// One origin that a command is granted to (or refused for): built-in pages, or remote pages
// whose URL matches the pattern, in the listed windows and web views.
struct entry {
  bool builtin = true;
  std::string remote_url_pattern;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool operator==(const entry&) const = default;
};

// Command identifier ("plugin:window|title") -> its entries. std::map keeps the identifiers in
// the byte order that the permission check's binary search relies on.
using command_table = std::map<std::string, std::vector<entry>>;

struct resolution {
  command_table grants;
  command_table denials;
  std::map<std::string, scope_lists> area_scopes;  // keyed by area name ("opener")

  std::size_t scope_entries() const {
    std::size_t n = 0;
    for (const auto& [key, s] : area_scopes) n += s.allow.size() + s.deny.size();
    return n;
  }
};

}  // namespace resolve_permissions
