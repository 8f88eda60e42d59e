/*
 * Parses a JSON file and turns it into an area or a capability, stopping at the first error. Each
 * JSON object is opened through json_object, which refuses unknown members and hands out typed
 * values, and the place name passed down grows with each level so that a message can say where it
 * arose. An area is filled step by step, and later steps check their names against what earlier
 * ones stored in it. References to permissions are kept as plain strings here, because they may
 * lead to areas that come from other files.
 */
#include "tools/resolve_permissions/reader.hh"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace resolve_permissions {
namespace {

using json = nlohmann::ordered_json;

outcome<json> read_json(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure(file + ": cannot open");
  // The parser throws on malformed text; catching that here turns it into an ordinary failure that
  // carries the file name.
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    return failure(file + ": " + e.what());
  }
}

// Member access on one JSON object of a file; every error names the place (`where`) and the
// member.
class json_object {
 public:
  // The object, unless `value` is no object or has a member outside `known`.
  static outcome<json_object> open(const json& value, std::string where,
                                   std::initializer_list<std::string_view> known) {
    if (!value.is_object()) return failure(where + ": expected an object");
    // Refusing unknown members turns a misspelt optional one, such as "permission" for
    // "permissions", into an error instead of an empty list.
    for (const auto& [name, member] : value.items()) {
      if (std::find(known.begin(), known.end(), name) == known.end())
        return failure(where + ": unknown member " + in_quotes(name));
    }
    return json_object(value, std::move(where));
  }

  bool has(const char* name) const { return object_.contains(name); }
  // Throws when the member is absent, so callers ask has() first.
  const json& at(const char* name) const { return object_.at(name); }
  const std::string& where() const { return where_; }

  outcome<std::string> string(const char* name) const {
    if (!has(name)) return failure(where_ + ": missing member " + in_quotes(name));
    return string_value(at(name), name);
  }

  // An absent member gives an empty optional, while a null one is a failure, since null is not a
  // string.
  outcome<std::optional<std::string>> optional_string(const char* name) const {
    if (!has(name)) return std::optional<std::string>();
    return string_value(at(name), name);
  }

  outcome<bool> boolean(const char* name, bool fallback) const {
    if (!has(name)) return fallback;
    if (!at(name).is_boolean())
      return failure(where_ + ": " + in_quotes(name) + " must be true or false");
    return at(name).get<bool>();
  }

  // A list of strings; absent means empty unless `required`.
  outcome<std::vector<std::string>> strings(const char* name, bool required = false) const {
    std::vector<std::string> out;
    if (!has(name)) {
      if (required) return failure(where_ + ": missing member " + in_quotes(name));
      return out;
    }
    const json& list = at(name);
    if (!list.is_array())
      return failure(where_ + ": " + in_quotes(name) + " must be a list of strings");
    // One bad item fails the whole list; the message names the member, not the item's position.
    for (const json& item : list) {
      auto value = string_value(item, name);
      if (!value) return failure(std::move(value).error());
      out.push_back(std::move(value).value());
    }
    return out;
  }

 private:
  json_object(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  outcome<std::string> string_value(const json& value, std::string_view name) const {
    if (!value.is_string()) return failure(where_ + ": " + in_quotes(name) + " must be a string");
    return value.get<std::string>();
  }

  // Refers into the parsed document, which must outlive this object; read_area and read_capability
  // keep theirs in `doc` until they return.
  const json& object_;
  std::string where_;
};

// Names that end up inside "plugin:AREA|COMMAND" identifiers or inside "AREA:ID" references
// must not contain the separators.
bool plain_name(std::string_view s, bool allow_colon) {
  // With allow_colon, "core:window" passes, but ":window", "core:" and "core::window" do not: the
  // resolver splits a reference at its last colon, and both sides must be non-empty.
  if (s.empty() || s.front() == ':' || s.back() == ':') return false;
  for (char c : s) {
    // Spaces and control characters are refused as well. Without the cast, bytes above 0x7F would
    // be negative where char is signed, and UTF-8 names would fail this test.
    if (c == '|' || (c == ':' && !allow_colon) || static_cast<unsigned char>(c) <= ' ')
      return false;
  }
  return s.find("::") == std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Scopes.

outcome<scope_item> read_scope_item(const json& value, const std::string& where) {
  auto object = json_object::open(value, where, {"url", "path", "app"});
  if (!object) return failure(std::move(object).error());
  auto url = object->optional_string("url");
  if (!url) return failure(std::move(url).error());
  auto path = object->optional_string("path");
  if (!path) return failure(std::move(path).error());

  // `app` starts as monostate so that an absent member stays distinct from an explicit false.
  scope_item item{std::move(url).value(), std::move(path).value(), std::monostate{}};
  if (object->has("app")) {
    const json& app = object->at("app");
    if (app.is_boolean()) {
      item.app = app.get<bool>();
    } else if (app.is_string()) {
      item.app = app.get<std::string>();
    } else {
      return failure(where + ": \"app\" must be true, false or a string");
    }
  }
  return item;
}

outcome<std::vector<scope_item>> read_scope_list(const json_object& scope, const char* name) {
  std::vector<scope_item> out;
  if (!scope.has(name)) return out;
  const json& list = scope.at(name);
  if (!list.is_array()) return failure(scope.where() + ": " + in_quotes(name) + " must be a list");
  for (const json& value : list) {
    // The place grows to something like: opener.json (opener) permission "allow-x" scope allow.
    auto item = read_scope_item(value, scope.where() + " " + name);
    if (!item) return failure(std::move(item).error());
    out.push_back(std::move(item).value());
  }
  return out;
}

outcome<scope_lists> read_scope(const json& value, const std::string& where) {
  auto object = json_object::open(value, where, {"allow", "deny"});
  if (!object) return failure(std::move(object).error());
  auto allow = read_scope_list(*object, "allow");
  if (!allow) return failure(std::move(allow).error());
  auto deny = read_scope_list(*object, "deny");
  if (!deny) return failure(std::move(deny).error());
  return scope_lists{std::move(allow).value(), std::move(deny).value()};
}

// ---------------------------------------------------------------------------------------------
// Catalogue areas. `where` names the file and the area key.

outcome<void> read_commands(const json_object& top, const std::string& where, area& a) {
  auto commands = top.strings("commands");
  if (!commands) return failure(std::move(commands).error());
  for (const auto& c : *commands) {
    if (!plain_name(c, false)) return failure(where + ": bad command name " + in_quotes(c));
    // A linear search is enough for the duplicates, and the vector keeps the commands in file
    // order.
    if (std::find(a.commands.begin(), a.commands.end(), c) != a.commands.end())
      return failure(where + ": command " + in_quotes(c) + " listed twice");
    a.commands.push_back(c);
  }
  return {};
}

// A permission or set identifier may be used once in its area, by either.
outcome<void> check_new_identifier(const area& a, const std::string& id, const std::string& where) {
  if (!plain_name(id, false)) return failure(where + ": bad identifier " + in_quotes(id));
  // Permissions and sets share one space of names because the resolver looks a reference up among
  // the sets first; a permission with the same identifier would be hidden.
  if (a.permissions.count(id) || a.sets.count(id))
    return failure(where + ": identifier " + in_quotes(id) + " defined twice");
  return {};
}

// The "commands" member of a permission: what it admits and refuses, all of them commands of
// its area.
outcome<void> read_permission_commands(const json& value, const std::string& where, const area& a,
                                       permission& perm) {
  auto object = json_object::open(value, where + " commands", {"allow", "deny"});
  if (!object) return failure(std::move(object).error());
  auto allow = object->strings("allow");
  if (!allow) return failure(std::move(allow).error());
  auto deny = object->strings("deny");
  if (!deny) return failure(std::move(deny).error());
  // Stored before the check below; on failure the caller drops the half-filled permission.
  perm.allow = std::move(allow).value();
  perm.deny = std::move(deny).value();
  for (const auto* list : {&perm.allow, &perm.deny}) {
    for (const auto& c : *list) {
      // Relies on the area's commands having been read already.
      if (std::find(a.commands.begin(), a.commands.end(), c) == a.commands.end())
        return failure(where + ": unknown command " + in_quotes(c));
    }
  }
  return {};
}

outcome<permission> read_permission(const json& value, const std::string& where, const area& a) {
  auto object =
      json_object::open(value, where + " permission", {"identifier", "commands", "scope"});
  if (!object) return failure(std::move(object).error());
  // Read ahead of the other members so that their error messages can name the permission.
  auto identifier = object->string("identifier");
  if (!identifier) return failure(std::move(identifier).error());
  if (auto fresh = check_new_identifier(a, *identifier, where); !fresh)
    return failure(std::move(fresh).error());

  permission perm;
  perm.identifier = std::move(identifier).value();
  const std::string permission_where = where + " permission " + in_quotes(perm.identifier);
  if (object->has("commands")) {
    auto read = read_permission_commands(object->at("commands"), permission_where, a, perm);
    if (!read) return failure(std::move(read).error());
  }
  if (object->has("scope")) {
    auto scope = read_scope(object->at("scope"), permission_where + " scope");
    if (!scope) return failure(std::move(scope).error());
    perm.scope = std::move(scope).value();
  }
  // Counts entries, not members: commands beside a scope whose lists are both empty are accepted.
  if (!perm.scope.empty() && !(perm.allow.empty() && perm.deny.empty())) {
    // Such a permission would need a command scope of its own; no area declares one.
    return failure(permission_where +
                   ": a permission with both commands and scope entries is not supported");
  }
  return perm;
}

outcome<void> read_permissions(const json_object& top, const std::string& where, area& a) {
  if (!top.has("permissions")) return {};
  if (!top.at("permissions").is_array()) return failure(where + ": \"permissions\" must be a list");
  for (const json& value : top.at("permissions")) {
    auto perm = read_permission(value, where, a);
    if (!perm) return failure(std::move(perm).error());
    // The key is copied first because the same call moves the permission that holds it. Storing
    // each permission before reading the next is what lets check_new_identifier see duplicates
    // within the list.
    std::string id = perm->identifier;
    a.permissions.emplace(std::move(id), std::move(perm).value());
  }
  return {};
}

outcome<void> read_sets(const json_object& top, const std::string& where, area& a) {
  if (!top.has("sets")) return {};
  if (!top.at("sets").is_array()) return failure(where + ": \"sets\" must be a list");
  for (const json& value : top.at("sets")) {
    auto object = json_object::open(value, where + " set", {"identifier", "permissions"});
    if (!object) return failure(std::move(object).error());
    auto identifier = object->string("identifier");
    if (!identifier) return failure(std::move(identifier).error());
    if (auto fresh = check_new_identifier(a, *identifier, where); !fresh)
      return failure(std::move(fresh).error());
    // The list must be present but may be empty. Its references are not looked up here: they may
    // name a set further down or another area, and the resolver's check_sets follows them once the
    // areas are indexed.
    auto members = object->strings("permissions", true);
    if (!members) return failure(std::move(members).error());

    // The map sorts sets by identifier, so their file order is recorded separately. The identifier
    // is copied here and into the set, then moved into the map last.
    a.set_order.push_back(*identifier);
    permission_set set{*identifier, std::move(members).value()};
    a.sets.emplace(std::move(identifier).value(), std::move(set));
  }
  return {};
}

}  // namespace

outcome<area> read_area(const std::string& file) {
  auto doc = read_json(file);
  if (!doc) return failure(std::move(doc).error());
  auto top = json_object::open(*doc, file, {"key", "commands", "permissions", "sets"});
  if (!top) return failure(std::move(top).error());
  auto key = top->string("key");
  if (!key) return failure(std::move(key).error());
  // The key is the one name in an area that may hold a colon.
  if (!plain_name(*key, true)) return failure(file + ": bad area key " + in_quotes(*key));

  area a;
  a.file = file;
  a.key = std::move(key).value();
  const std::string where = file + " (" + a.key + ")";
  // The order matters: permissions are checked against the commands, and set identifiers against
  // the permissions.
  if (auto commands = read_commands(*top, where, a); !commands)
    return failure(std::move(commands).error());
  if (auto permissions = read_permissions(*top, where, a); !permissions)
    return failure(std::move(permissions).error());
  if (auto sets = read_sets(*top, where, a); !sets) return failure(std::move(sets).error());
  return a;
}

outcome<capability> read_capability(const std::string& file) {
  auto doc = read_json(file);
  if (!doc) return failure(std::move(doc).error());
  auto top = json_object::open(
      *doc, file,
      {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"});
  if (!top) return failure(std::move(top).error());
  auto identifier = top->string("identifier");
  if (!identifier) return failure(std::move(identifier).error());
  // Checked for its type only; the text is not kept.
  if (auto description = top->optional_string("description"); !description)
    return failure(std::move(description).error());
  auto windows = top->strings("windows");
  if (!windows) return failure(std::move(windows).error());
  auto webviews = top->strings("webviews");
  if (!webviews) return failure(std::move(webviews).error());
  // A capability that leaves out "local" applies to built-in pages.
  auto local = top->boolean("local", true);
  if (!local) return failure(std::move(local).error());

  // Starts as a success with an empty list, so a missing "remote" means no remote origins, as does
  // one without "urls".
  outcome<std::vector<std::string>> remote_urls = std::vector<std::string>();
  if (top->has("remote")) {
    auto remote = json_object::open(top->at("remote"), file + " remote", {"urls"});
    if (!remote) return failure(std::move(remote).error());
    remote_urls = remote->strings("urls");
    if (!remote_urls) return failure(std::move(remote_urls).error());
  }
  // Required, unlike windows and webviews, though an empty list passes. The references stay
  // unchecked until the resolver follows them.
  auto permissions = top->strings("permissions", true);
  if (!permissions) return failure(std::move(permissions).error());

  // Values follow the field order of the struct. Several neighbours have the same type, so a swap
  // of windows and webviews would still compile.
  return capability{std::move(identifier).value(), file,   std::move(windows).value(),
                    std::move(webviews).value(),   *local, std::move(remote_urls).value(),
                    std::move(permissions).value()};
}

}  // namespace resolve_permissions
