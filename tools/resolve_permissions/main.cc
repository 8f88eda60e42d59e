// resolve_permissions: turns the permission catalogue and the app's capability into the constant
// tables that the shell's permission check reads (grant and denial tables, area and command
// scopes), and writes a readable listing of what was granted.
//
//   resolve_permissions --catalogue AREA.json... --capability CAPABILITY.json
//                       [--out TABLES.cc --namespace NS] [--listing TABLES.txt] [--stats]
//
// The generated source defines `namespace NS { extern const shell::acl_tables acl; }` as constant
// data only: constexpr arrays, string views and spans, so the tables cost no start-up work.
//
// Catalogue file (one per area):
//   {"key": "core:window", "commands": ["title", ...],
//    "permissions": [{"identifier": "allow-title", "commands": {"allow": ["title"]}},
//                    {"identifier": "allow-x", "scope": {"allow": [{"url": "https://*"}]}}, ...],
//    "sets": [{"identifier": "default", "permissions": ["allow-title", "core:path:default"]}]}
// A reference inside a set is either local ("allow-title") or qualified by an area key
// ("core:path:default"). A permission that admits no command adds its scope entries to the scope
// of its own area.
//
// Capability file:
//   {"identifier": "...", "description": "...", "windows": ["main"], "webviews": [],
//    "local": true, "remote": {"urls": []}, "permissions": ["core:default", ...]}
//
// Any bad reference or malformed file ends the run with status 1 and a message naming it; no
// output file is written then.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// Errors travel as this exception from the point of detection to main(), which prints them.
struct resolve_error {
  std::string message;
};

[[noreturn]] void fail(std::string message) {
  throw resolve_error{std::move(message)};
}

std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// ---------------------------------------------------------------------------------------------
// Data read from the files.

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
// Reading.

json read_json(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail(file + ": cannot open");
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    fail(file + ": " + e.what());
  }
}

// Member access that names the file and the member when the shape is wrong.
class reader {
 public:
  reader(const json& object, std::string where, std::initializer_list<std::string_view> known)
      : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) fail(where_ + ": expected an object");
    for (const auto& [name, value] : object_.items()) {
      if (std::find(known.begin(), known.end(), name) == known.end())
        fail(where_ + ": unknown member " + in_quotes(name));
    }
  }

  bool has(const char* name) const { return object_.contains(name); }
  const json& at(const char* name) const { return object_.at(name); }

  std::string string(const char* name) const {
    if (!has(name)) fail(where_ + ": missing member " + in_quotes(name));
    return string_value(at(name), std::string(name));
  }

  std::optional<std::string> optional_string(const char* name) const {
    if (!has(name)) return std::nullopt;
    return string_value(at(name), std::string(name));
  }

  bool boolean(const char* name, bool fallback) const {
    if (!has(name)) return fallback;
    if (!at(name).is_boolean()) fail(where_ + ": " + in_quotes(name) + " must be true or false");
    return at(name).get<bool>();
  }

  // A list of strings; absent means empty unless `required`.
  std::vector<std::string> strings(const char* name, bool required = false) const {
    std::vector<std::string> out;
    if (!has(name)) {
      if (required) fail(where_ + ": missing member " + in_quotes(name));
      return out;
    }
    const json& list = at(name);
    if (!list.is_array()) fail(where_ + ": " + in_quotes(name) + " must be a list of strings");
    for (const json& item : list) out.push_back(string_value(item, std::string(name)));
    return out;
  }

  const std::string& where() const { return where_; }

 private:
  std::string string_value(const json& value, const std::string& name) const {
    if (!value.is_string()) fail(where_ + ": " + in_quotes(name) + " must be a string");
    return value.get<std::string>();
  }

  const json& object_;
  std::string where_;
};

// Names that end up inside "plugin:AREA|COMMAND" identifiers or inside "AREA:ID" references
// must not contain the separators.
bool plain_name(std::string_view s, bool allow_colon) {
  if (s.empty() || s.front() == ':' || s.back() == ':') return false;
  for (char c : s) {
    if (c == '|' || (c == ':' && !allow_colon) || static_cast<unsigned char>(c) <= ' ')
      return false;
  }
  return s.find("::") == std::string_view::npos;
}

scope_item read_scope_item(const json& value, const std::string& where) {
  reader r(value, where, {"url", "path", "app"});
  scope_item item;
  item.url = r.optional_string("url");
  item.path = r.optional_string("path");
  if (r.has("app")) {
    const json& app = r.at("app");
    if (app.is_boolean()) {
      item.app = app.get<bool>();
    } else if (app.is_string()) {
      item.app = app.get<std::string>();
    } else {
      fail(where + ": \"app\" must be true, false or a string");
    }
  }
  return item;
}

std::vector<scope_item> read_scope_list(const reader& r, const char* name) {
  std::vector<scope_item> out;
  if (!r.has(name)) return out;
  const json& list = r.at(name);
  if (!list.is_array()) fail(r.where() + ": " + in_quotes(name) + " must be a list");
  for (const json& item : list) out.push_back(read_scope_item(item, r.where() + " " + name));
  return out;
}

area read_area(const std::string& file) {
  json doc = read_json(file);
  reader top(doc, file, {"key", "commands", "permissions", "sets"});
  area a;
  a.file = file;
  a.key = top.string("key");
  if (!plain_name(a.key, true)) fail(file + ": bad area key " + in_quotes(a.key));
  const std::string where = file + " (" + a.key + ")";

  a.commands = top.strings("commands");
  std::set<std::string> commands;
  for (const auto& c : a.commands) {
    if (!plain_name(c, false)) fail(where + ": bad command name " + in_quotes(c));
    if (!commands.insert(c).second) fail(where + ": command " + in_quotes(c) + " listed twice");
  }

  auto add_name = [&](const std::string& id) {
    if (!plain_name(id, false)) fail(where + ": bad identifier " + in_quotes(id));
    if (a.permissions.count(id) || a.sets.count(id))
      fail(where + ": identifier " + in_quotes(id) + " defined twice");
  };

  if (top.has("permissions")) {
    if (!top.at("permissions").is_array()) fail(where + ": \"permissions\" must be a list");
    for (const json& p : top.at("permissions")) {
      reader pr(p, where + " permission", {"identifier", "commands", "scope"});
      permission perm;
      perm.identifier = pr.string("identifier");
      add_name(perm.identifier);
      const std::string pwhere = where + " permission " + in_quotes(perm.identifier);
      if (pr.has("commands")) {
        reader cr(pr.at("commands"), pwhere + " commands", {"allow", "deny"});
        perm.allow = cr.strings("allow");
        perm.deny = cr.strings("deny");
        for (const auto* list : {&perm.allow, &perm.deny}) {
          for (const auto& c : *list) {
            if (!commands.count(c)) fail(pwhere + ": unknown command " + in_quotes(c));
          }
        }
      }
      if (pr.has("scope")) {
        reader sr(pr.at("scope"), pwhere + " scope", {"allow", "deny"});
        perm.scope.allow = read_scope_list(sr, "allow");
        perm.scope.deny = read_scope_list(sr, "deny");
      }
      if (!perm.scope.empty() && !(perm.allow.empty() && perm.deny.empty())) {
        // Such a permission would need a command scope of its own; no area declares one.
        fail(pwhere + ": a permission with both commands and scope entries is not supported");
      }
      a.permissions.emplace(perm.identifier, std::move(perm));
    }
  }

  if (top.has("sets")) {
    if (!top.at("sets").is_array()) fail(where + ": \"sets\" must be a list");
    for (const json& s : top.at("sets")) {
      reader sr(s, where + " set", {"identifier", "permissions"});
      permission_set set;
      set.identifier = sr.string("identifier");
      add_name(set.identifier);
      set.members = sr.strings("permissions", true);
      a.set_order.push_back(set.identifier);
      a.sets.emplace(set.identifier, std::move(set));
    }
  }
  return a;
}

capability read_capability(const std::string& file) {
  json doc = read_json(file);
  reader r(doc, file,
           {"identifier", "description", "windows", "webviews", "local", "remote", "permissions"});
  capability cap;
  cap.file = file;
  cap.identifier = r.string("identifier");
  (void)r.optional_string("description");
  cap.windows = r.strings("windows");
  cap.webviews = r.strings("webviews");
  cap.local = r.boolean("local", true);
  if (r.has("remote")) {
    reader rr(r.at("remote"), file + " remote", {"urls"});
    cap.remote_urls = rr.strings("urls");
  }
  cap.permissions = r.strings("permissions", true);
  return cap;
}

// ---------------------------------------------------------------------------------------------
// Resolution.

struct entry {
  bool builtin = true;
  std::string remote_url_pattern;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool operator==(const entry&) const = default;
};

struct resolution {
  // Keyed by command identifier; std::map keeps them in the byte order that the check's binary
  // search relies on.
  std::map<std::string, std::vector<entry>> grants;
  std::map<std::string, std::vector<entry>> denials;
  std::map<std::string, scope_lists> area_scopes;  // keyed by area name ("opener")
  std::size_t scope_entries() const {
    std::size_t n = 0;
    for (const auto& [key, s] : area_scopes) n += s.allow.size() + s.deny.size();
    return n;
  }
};

// "core:window" -> "window"; other keys name their area as they are.
std::string area_name(const std::string& key) {
  constexpr std::string_view core = "core:";
  return key.starts_with(core) ? key.substr(core.size()) : key;
}

class resolver {
 public:
  resolver(const std::vector<area>& areas, const capability& cap) : cap_(cap) {
    std::map<std::string, std::string> names;  // "window" -> "core:window"
    for (const auto& a : areas) {
      if (!areas_.emplace(a.key, &a).second)
        fail("area " + in_quotes(a.key) + " defined twice (" + a.file + ")");
      auto [it, fresh] = names.emplace(area_name(a.key), a.key);
      if (!fresh)
        fail("areas " + in_quotes(it->second) + " and " + in_quotes(a.key) +
             " would name their commands alike");
    }
    if (cap_.local) entries_.push_back({true, "", cap_.windows, cap_.webviews});
    for (const auto& url : cap_.remote_urls)
      entries_.push_back({false, url, cap_.windows, cap_.webviews});
  }

  // Every reference of every set must name something, whether or not the capability reaches it.
  void check_sets() const {
    for (const auto& [key, a] : areas_) {
      for (const auto& id : a->set_order) {
        const std::string from = in_quotes(key + ":" + id);
        for (const auto& member : a->sets.at(id).members) (void)lookup(member, a, from);
      }
    }
  }

  resolution run() {
    const std::string from = "capability " + in_quotes(cap_.identifier);
    for (const auto& ref : cap_.permissions) reach(ref, nullptr, from);
    return std::move(out_);
  }

 private:
  struct target {
    const area* owner;
    std::string id;
    std::string qualified;
  };

  target lookup(const std::string& ref, const area* context, const std::string& from) const {
    const auto colon = ref.rfind(':');
    const area* owner = context;
    std::string id = ref;
    if (colon != std::string::npos) {
      const std::string key = ref.substr(0, colon);
      auto it = areas_.find(key);
      if (it == areas_.end())
        fail("unknown area " + in_quotes(key) + " in " + in_quotes(ref) + " referenced from " +
             from);
      owner = it->second;
      id = ref.substr(colon + 1);
    }
    // A bare name outside any area would name a permission of the app's own; it declares none.
    if (!owner || (!owner->permissions.count(id) && !owner->sets.count(id))) {
      fail("unknown permission " + in_quotes(owner ? owner->key + ":" + id : ref) +
           " referenced from " + from);
    }
    return {owner, id, owner->key + ":" + id};
  }

  // Depth-first in the listed order; each set and permission is taken once, so cycles end.
  void reach(const std::string& ref, const area* context, const std::string& from) {
    target t = lookup(ref, context, from);
    if (!visited_.insert(t.qualified).second) return;
    if (auto set = t.owner->sets.find(t.id); set != t.owner->sets.end()) {
      for (const auto& member : set->second.members) reach(member, t.owner, in_quotes(t.qualified));
      return;
    }
    apply(*t.owner, t.owner->permissions.at(t.id));
  }

  void apply(const area& a, const permission& p) {
    const std::string name = area_name(a.key);
    for (const auto& c : p.allow) add_entries(out_.grants, "plugin:" + name + "|" + c);
    for (const auto& c : p.deny) add_entries(out_.denials, "plugin:" + name + "|" + c);
    if (!p.scope.empty()) {
      auto& s = out_.area_scopes[name];
      s.allow.insert(s.allow.end(), p.scope.allow.begin(), p.scope.allow.end());
      s.deny.insert(s.deny.end(), p.scope.deny.begin(), p.scope.deny.end());
    }
  }

  // One entry per identifier and origin, however many permissions reach the command.
  void add_entries(std::map<std::string, std::vector<entry>>& table, const std::string& id) const {
    if (entries_.empty()) return;  // a capability for no origin grants nothing
    auto& list = table[id];
    for (const auto& e : entries_) {
      if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
    }
  }

  const capability& cap_;
  std::map<std::string, const area*> areas_;
  std::vector<entry> entries_;
  std::set<std::string> visited_;
  resolution out_;
};

// ---------------------------------------------------------------------------------------------
// Output.

// A C++ string literal for any bytes: printable ASCII as is, everything else as octal escapes
// (three digits, so a following digit is never taken into the escape).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
      out.append(digits, sizeof digits);
    }
  }
  return out + "\"sv";
}

std::string json_text(const scope_item& item) {
  json j = json::object();
  if (item.url) j["url"] = *item.url;
  if (item.path) j["path"] = *item.path;
  if (auto* b = std::get_if<bool>(&item.app)) j["app"] = *b;
  if (auto* s = std::get_if<std::string>(&item.app)) j["app"] = *s;
  return j.dump();
}

struct counts {
  std::size_t keys = 0, commands = 0, permissions = 0, sets = 0;
  std::size_t grants = 0, grant_entries = 0, denials = 0, scope_entries = 0;
};

counts count(const std::vector<area>& areas, const resolution& res) {
  counts n;
  n.keys = areas.size();
  for (const auto& a : areas) {
    n.commands += a.commands.size();
    n.permissions += a.permissions.size();
    n.sets += a.sets.size();
  }
  n.grants = res.grants.size();
  for (const auto& [id, list] : res.grants) n.grant_entries += list.size();
  n.denials = res.denials.size();
  n.scope_entries = res.scope_entries();
  return n;
}

std::string counts_text(const counts& n, std::string_view indent) {
  std::ostringstream os;
  const std::pair<const char*, std::size_t> rows[] = {
      {"catalogue keys", n.keys},     {"commands", n.commands},
      {"permissions", n.permissions}, {"sets", n.sets},
      {"grants", n.grants},           {"grant entries", n.grant_entries},
      {"denials", n.denials},         {"scope entries", n.scope_entries}};
  for (const auto& [name, value] : rows) os << indent << name << ": " << value << '\n';
  return os.str();
}

class source_writer {
 public:
  source_writer(const resolution& res, const capability& cap, std::string ns)
      : res_(res), cap_(cap), ns_(std::move(ns)) {}

  std::string text() {
    std::ostringstream body;
    const std::string grants = command_table(body, "grant", res_.grants);
    const std::string denials = command_table(body, "denial", res_.denials);
    const std::string area_scopes = scope_table(body);

    std::ostringstream os;
    os << "// Generated by resolve_permissions from the permission catalogue and the capability\n"
       << "// " << in_quotes(cap_.identifier) << ". Do not edit: change those files and rebuild.\n"
       << "#include <cstddef>\n#include <optional>\n#include <span>\n#include <string_view>\n"
       << "#include <variant>\n\n#include \"shell/core/acl.hh\"\n\n"
       << "namespace " << ns_ << " {\nextern const shell::acl_tables acl;\n}  // namespace " << ns_
       << "\n\nnamespace " << ns_ << " {\nnamespace {\n\n"
       << "using namespace std::string_view_literals;\n\n";
    for (const auto& [text, name] : patterns_) {
      os << "constexpr std::string_view " << name << "[] = {" << text << "};\n";
    }
    if (!patterns_.empty()) os << '\n';
    os << body.str();
    os << "constexpr bool sorted(std::span<const shell::acl_command> table) {\n"
       << "  for (std::size_t i = 1; i < table.size(); ++i) {\n"
       << "    if (!(table[i - 1].identifier < table[i].identifier)) return false;\n"
       << "  }\n  return true;\n}\n\n"
       << "// The permission check looks identifiers up by binary search.\n"
       << "static_assert(sorted(" << grants << ") && sorted(" << denials << "));\n\n"
       << "}  // namespace\n\n"
       << "constexpr shell::acl_tables acl{" << grants << ", " << denials << ", " << area_scopes
       << ", {}, false};\n\n"
       << "}  // namespace " << ns_ << '\n';
    return os.str();
  }

 private:
  // The name of a constant array holding these patterns; equal lists share one array.
  std::string pattern_array(const std::vector<std::string>& patterns) {
    if (patterns.empty()) return "{}";
    std::string text;
    for (const auto& p : patterns) text += (text.empty() ? "" : ", ") + literal(p);
    auto it = patterns_.find(text);
    if (it == patterns_.end())
      it = patterns_.emplace(text, "patterns_" + std::to_string(patterns_.size())).first;
    return it->second;
  }

  std::string command_table(std::ostream& os, const std::string& kind,
                            const std::map<std::string, std::vector<entry>>& table) {
    if (table.empty()) return "std::span<const shell::acl_command>{}";
    const std::string entries = kind + "_entries";
    std::string commands = kind + "s";
    os << "constexpr shell::grant_entry " << entries << "[] = {\n";
    for (const auto& [id, list] : table) {
      for (const auto& e : list) {
        os << "    {shell::origin_class::" << (e.builtin ? "builtin" : "remote") << ", "
           << literal(e.remote_url_pattern) << ", " << pattern_array(e.windows) << ", "
           << pattern_array(e.webviews) << ", std::nullopt},  // " << id << '\n';
      }
    }
    os << "};\n\nconstexpr shell::acl_command " << commands << "[] = {\n";
    std::size_t first = 0;
    for (const auto& [id, list] : table) {
      os << "    {" << literal(id) << ", {&" << entries << "[" << first << "], " << list.size()
         << "}},\n";
      first += list.size();
    }
    os << "};\n\n";
    return commands;
  }

  static std::string scope_item_source(const scope_item& item) {
    std::string app = "std::monostate{}";
    if (auto* b = std::get_if<bool>(&item.app)) app = *b ? "true" : "false";
    if (auto* s = std::get_if<std::string>(&item.app)) app = literal(*s);
    return "{" + (item.url ? literal(*item.url) : std::string("std::nullopt")) + ", " +
           (item.path ? literal(*item.path) : std::string("std::nullopt")) + ", " + app + "}";
  }

  static std::string scope_list(std::ostream& os, const std::string& name,
                                const std::vector<scope_item>& items) {
    if (items.empty()) return "{}";
    os << "constexpr shell::scope_entry " << name << "[] = {\n";
    for (const auto& item : items) os << "    " << scope_item_source(item) << ",\n";
    os << "};\n\n";
    return name;
  }

  std::string scope_table(std::ostream& os) {
    if (res_.area_scopes.empty()) return "std::span<const shell::scope>{}";
    std::vector<std::string> rows;
    std::size_t i = 0;
    for (const auto& [key, s] : res_.area_scopes) {
      const std::string stem = "area_scope_" + std::to_string(i++);
      const std::string allow = scope_list(os, stem + "_allow", s.allow);
      const std::string deny = scope_list(os, stem + "_deny", s.deny);
      rows.push_back("{" + literal(key) + ", " + allow + ", " + deny + "}");
    }
    os << "constexpr shell::scope area_scopes[] = {\n";
    for (const auto& row : rows) os << "    " << row << ",\n";
    os << "};\n\n";
    return "area_scopes";
  }

  const resolution& res_;
  const capability& cap_;
  std::string ns_;
  std::map<std::string, std::string> patterns_;  // literal list -> array name
};

std::string join(const std::vector<std::string>& items) {
  if (items.empty()) return "(none)";
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::string listing_text(const resolution& res, const capability& cap, const counts& n) {
  std::ostringstream os;
  os << "Page permissions resolved from capability " << in_quotes(cap.identifier) << " ("
     << std::filesystem::path(cap.file).filename().string() << ")\n";
  std::size_t width = 0;
  for (const auto* table : {&res.grants, &res.denials})
    for (const auto& [id, list] : *table) width = std::max(width, id.size());

  auto table = [&](const char* title, const std::map<std::string, std::vector<entry>>& t) {
    os << '\n' << title << " (" << t.size() << ")\n";
    for (const auto& [id, list] : t) {
      for (const auto& e : list) {
        os << "  " << id << std::string(width - id.size() + 2, ' ')
           << (e.builtin ? "origin=built-in" : "origin=remote:" + e.remote_url_pattern)
           << "  windows=" << join(e.windows) << "  webviews=" << join(e.webviews) << '\n';
      }
    }
  };
  table("Grants", res.grants);
  table("Denials", res.denials);

  os << "\nArea scopes (" << res.area_scopes.size() << ")\n";
  for (const auto& [key, s] : res.area_scopes) {
    for (const auto& item : s.allow) os << "  " << key << "  allow  " << json_text(item) << '\n';
    for (const auto& item : s.deny) os << "  " << key << "  deny   " << json_text(item) << '\n';
  }
  os << "\nCommand scopes (0)\n\nCounts\n" << counts_text(n, "  ");
  return os.str();
}

// Writes through a temporary file, so that a failed run never leaves half a table behind.
void write_file(const std::string& file, const std::string& text) {
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail(tmp + ": cannot write");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) fail(file + ": cannot write: " + ec.message());
}

bool valid_namespace(std::string_view ns) {
  if (ns.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto end = ns.find("::", start);
    const auto part = ns.substr(start, end == std::string_view::npos ? ns.npos : end - start);
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
    for (char c : part) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 2;
  }
}

struct options {
  std::vector<std::string> catalogue;
  std::string capability;
  std::string out;
  std::string listing;
  std::string ns;
  bool stats = false;
};

constexpr const char* usage =
    "usage: resolve_permissions --catalogue AREA.json... --capability CAPABILITY.json\n"
    "                           [--out TABLES.cc --namespace NS] [--listing FILE.txt] [--stats]\n";

options parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(std::string(arg) + " needs a value\n" + usage);
      return argv[++i];
    };
    if (arg == "--catalogue") {
      while (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
        o.catalogue.emplace_back(argv[++i]);
    } else if (arg == "--capability") {
      o.capability = value();
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--listing") {
      o.listing = value();
    } else if (arg == "--namespace") {
      o.ns = value();
    } else if (arg == "--stats") {
      o.stats = true;
    } else {
      fail("unknown argument " + in_quotes(arg) + "\n" + usage);
    }
  }
  if (o.catalogue.empty()) fail(std::string("no catalogue file given\n") + usage);
  if (o.capability.empty()) fail(std::string("no capability file given\n") + usage);
  if (!o.out.empty() && !valid_namespace(o.ns))
    fail("--out needs --namespace with a C++ namespace name, not " + in_quotes(o.ns));
  return o;
}

int run(int argc, char** argv) {
  const options opt = parse_options(argc, argv);
  std::vector<area> areas;
  for (const auto& file : opt.catalogue) areas.push_back(read_area(file));
  const capability cap = read_capability(opt.capability);

  resolver r(areas, cap);
  r.check_sets();
  const resolution res = r.run();
  const counts n = count(areas, res);

  if (!opt.out.empty()) write_file(opt.out, source_writer(res, cap, opt.ns).text());
  if (!opt.listing.empty()) write_file(opt.listing, listing_text(res, cap, n));
  if (opt.stats) std::cout << counts_text(n, "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const resolve_error& e) {
    std::cerr << "resolve_permissions: " << e.message << '\n';
  } catch (const std::exception& e) {
    std::cerr << "resolve_permissions: " << e.what() << '\n';
  }
  return 1;
}
