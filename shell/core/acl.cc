#include "shell/core/acl.hh"

#include <algorithm>
#include <utility>

namespace shell {

// Greedy segment matching: the literal runs between stars must appear in order, the first one at
// the start of the text and the last one at its end; each middle run is taken at its leftmost
// occurrence after the previous one. Leftmost is always safe with '*' as the only wildcard, so
// there is no backtracking and no recursion: for a given pattern the work is linear in the text.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  const auto first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return pattern == text;
  const auto last_star = pattern.rfind('*');

  const std::string_view head = pattern.substr(0, first_star);
  const std::string_view tail = pattern.substr(last_star + 1);
  if (text.size() < head.size() + tail.size()) return false;
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;

  std::string_view rest = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::string_view middle = pattern.substr(first_star + 1, last_star - first_star);
  while (!middle.empty()) {
    const auto star = middle.find('*');
    const std::string_view run = middle.substr(0, star);
    middle.remove_prefix(star == std::string_view::npos ? middle.size() : star + 1);
    if (run.empty()) continue;
    const auto at = rest.find(run);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + run.size());
  }
  return true;
}

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// The tables are sorted by identifier (the permission resolver emits them so and checks it at
// compile time), which lets a lookup take a handful of comparisons.
const acl_command* find_command(std::span<const acl_command> table, std::string_view identifier) {
  const auto it =
      std::lower_bound(table.begin(), table.end(), identifier,
                       [](const acl_command& c, std::string_view id) { return c.identifier < id; });
  return it != table.end() && it->identifier == identifier ? &*it : nullptr;
}

bool any_match(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return wildcard_match(p, label); });
}

bool entry_matches(const grant_entry& e, const caller& who) {
  const bool origin = e.origin == origin_class::builtin
                          ? who.origin == origin_class::builtin
                          : wildcard_match(e.remote_url_pattern, who.url);
  return origin && (any_match(e.webviews, who.webview) || any_match(e.windows, who.window));
}

std::string refusal(std::string_view identifier) {
  return acl_refusal(identifier);
}

void append(std::vector<const scope_entry*>& into, std::span<const scope_entry> items) {
  for (const auto& item : items) into.push_back(&item);
}

const scope* find_scope(std::span<const scope> scopes, std::string_view key) {
  const auto it =
      std::find_if(scopes.begin(), scopes.end(), [&](const scope& s) { return s.key == key; });
  return it != scopes.end() ? &*it : nullptr;
}

// Deny and allow lists: the command scopes named by the admitting entries, each once and in entry
// order, then the scope of the command's area.
void gather_scopes(const acl_tables& tables, admitted_call& call) {
  std::vector<const scope*> sources;
  for (const grant_entry* e : call.entries) {
    if (!e->scope) continue;
    const scope* s = find_scope(tables.command_scopes, *e->scope);
    if (s && std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
  }
  if (!call.area.empty()) {
    if (const scope* s = find_scope(tables.area_scopes, call.area)) sources.push_back(s);
  }
  for (const scope* s : sources) append(call.deny, s->deny);
  for (const scope* s : sources) append(call.allow, s->allow);
}

}  // namespace

std::string acl_refusal(std::string_view identifier) {
  return "Command " + std::string(identifier) + " not allowed by ACL";
}

bool may_call_anything(const acl_tables& tables, const caller& who) {
  if (who.origin == origin_class::builtin) return true;
  return std::any_of(tables.grants.begin(), tables.grants.end(), [&](const acl_command& c) {
    return std::any_of(c.entries.begin(), c.entries.end(),
                       [&](const grant_entry& e) { return entry_matches(e, who); });
  });
}

std::variant<admitted_call, std::string> check_permission(const acl_tables& tables,
                                                          std::string_view identifier,
                                                          const caller& who) {
  admitted_call call;
  if (identifier.starts_with(plugin_prefix)) {
    const std::string_view rest = identifier.substr(plugin_prefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
      return refusal(identifier);
    call.area = rest.substr(0, bar);
    call.command = rest.substr(bar + 1);
  } else {
    // The app's own command: built-in pages may call it unless the app declares permissions for
    // its commands, in which case the tables decide as for any other command.
    call.own_command = true;
    call.command = identifier;
    if (who.origin == origin_class::builtin && !tables.own_commands_have_permissions) return call;
  }

  if (const acl_command* denied = find_command(tables.denials, identifier)) {
    for (const auto& e : denied->entries) {
      if (entry_matches(e, who)) return refusal(identifier);
    }
  }
  const acl_command* granted = find_command(tables.grants, identifier);
  if (!granted) return refusal(identifier);
  for (const auto& e : granted->entries) {
    if (entry_matches(e, who)) call.entries.push_back(&e);
  }
  if (call.entries.empty()) return refusal(identifier);

  gather_scopes(tables, call);
  return call;
}

}  // namespace shell
