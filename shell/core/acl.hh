// Page permissions: the resolved grant/denial tables and the check run for every page call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

enum class origin_class : unsigned char { builtin, remote };

struct grant_entry {
  origin_class origin = origin_class::builtin;
  std::string_view remote_url_pattern;        // only for origin_class::remote
  std::span<const std::string_view> windows;  // label patterns ('*' wildcard)
  std::span<const std::string_view> webviews;
  std::optional<std::string_view> scope;  // key of a command scope
};

struct acl_command {
  std::string_view identifier;  // "plugin:window|title"
  std::span<const grant_entry> entries;
};

// One allow or deny item of a scope. `app`: absent = default handler only; true = any or none;
// false = covers nothing; a string = exactly that program.
struct scope_entry {
  std::optional<std::string_view> url;
  std::optional<std::string_view> path;
  std::variant<std::monostate, bool, std::string_view> app;
};

struct scope {
  std::string_view key;  // area ("opener") or command-scope key
  std::span<const scope_entry> allow;
  std::span<const scope_entry> deny;
};

// Grant and denial tables are sorted by identifier (the check looks them up by binary search).
struct acl_tables {
  std::span<const acl_command> grants;
  std::span<const acl_command> denials;
  std::span<const scope> area_scopes;
  std::span<const scope> command_scopes;
  bool own_commands_have_permissions = false;
};

// Who is calling: established by the back end from the engine, never from the page's message.
struct caller {
  origin_class origin = origin_class::remote;
  std::string url;      // the calling frame's URL (or origin)
  std::string window;   // window label
  std::string webview;  // web view label
};

// What an admitted call carries to its handler.
struct admitted_call {
  std::vector<const grant_entry*> entries;  // empty for the program's own commands
  bool own_command = false;                 // goes to the app's command handler
  std::string area;                         // "window" for "plugin:window|title"
  std::string command;                      // "title"; the bare name for own commands
  std::vector<const scope_entry*> allow;    // scopes gathered for the area and the entries
  std::vector<const scope_entry*> deny;
};

// Whole-string wildcard match: '*' matches any run (also empty); all else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The refusal text of a call of `identifier`.
std::string acl_refusal(std::string_view identifier);

// Whether any grant admits `who` at all: true for the built-in origin; for another origin, when
// some grant names it (its address) and its window. A caller for whom this is false is refused
// every command, whatever it calls.
bool may_call_anything(const acl_tables& tables, const caller& who);

// Admits or refuses a call. On refusal returns the refusal text
// "Command " + identifier + " not allowed by ACL".
std::variant<admitted_call, std::string> check_permission(const acl_tables& tables,
                                                          std::string_view identifier,
                                                          const caller& who);

}  // namespace shell
