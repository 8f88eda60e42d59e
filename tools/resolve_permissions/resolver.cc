#include "tools/resolve_permissions/resolver.hh"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace resolve_permissions {
namespace {

// "core:window" -> "window"; other keys name their area as they are.
std::string area_name(const std::string& key) {
  constexpr std::string_view core = "core:";
  return key.starts_with(core) ? key.substr(core.size()) : key;
}

class resolver {
 public:
  explicit resolver(const capability& cap) : cap_(cap) {
    if (cap_.local) entries_.push_back({true, "", cap_.windows, cap_.webviews});
    for (const auto& url : cap_.remote_urls)
      entries_.push_back({false, url, cap_.windows, cap_.webviews});
  }

  // Indexes the areas by key; the keys and the names they give their commands must differ.
  outcome<void> add_areas(const std::vector<area>& areas) {
    std::map<std::string, std::string> names;  // "window" -> "core:window"
    for (const auto& a : areas) {
      if (!areas_.emplace(a.key, &a).second)
        return failure("area " + in_quotes(a.key) + " defined twice (" + a.file + ")");
      auto [it, fresh] = names.emplace(area_name(a.key), a.key);
      if (!fresh)
        return failure("areas " + in_quotes(it->second) + " and " + in_quotes(a.key) +
                       " would name their commands alike");
    }
    return {};
  }

  // Every reference of every set must name something, whether or not the capability reaches it.
  outcome<void> check_sets() const {
    for (const auto& [key, a] : areas_) {
      for (const auto& id : a->set_order) {
        const std::string from = in_quotes(key + ":" + id);
        for (const auto& member : a->sets.at(id).members) {
          if (auto found = lookup(member, a, from); !found)
            return failure(std::move(found).error());
        }
      }
    }
    return {};
  }

  outcome<resolution> run() {
    const std::string from = "capability " + in_quotes(cap_.identifier);
    for (const auto& ref : cap_.permissions) {
      if (auto reached = reach(ref, nullptr, from); !reached)
        return failure(std::move(reached).error());
    }
    return std::move(out_);
  }

 private:
  // What a reference names: a permission or a set of `owner`.
  struct target {
    const area* owner;
    std::string id;
    std::string qualified;  // "core:window:default"
  };

  // `context` is the area whose set holds the reference (none for the capability's own); `from`
  // names the referrer in the error.
  outcome<target> lookup(const std::string& ref, const area* context,
                         const std::string& from) const {
    const auto colon = ref.rfind(':');
    const area* owner = context;
    std::string id = ref;
    if (colon != std::string::npos) {
      const std::string key = ref.substr(0, colon);
      auto it = areas_.find(key);
      if (it == areas_.end())
        return failure("unknown area " + in_quotes(key) + " in " + in_quotes(ref) +
                       " referenced from " + from);
      owner = it->second;
      id = ref.substr(colon + 1);
    }
    // A bare name outside any area would name a permission of the app's own; it declares none.
    if (!owner || (!owner->permissions.count(id) && !owner->sets.count(id))) {
      return failure("unknown permission " + in_quotes(owner ? owner->key + ":" + id : ref) +
                     " referenced from " + from);
    }
    std::string qualified = owner->key + ":" + id;
    return target{owner, std::move(id), std::move(qualified)};
  }

  // Depth-first in the listed order; each set and permission is taken once, so cycles end.
  outcome<void> reach(const std::string& ref, const area* context, const std::string& from) {
    auto found = lookup(ref, context, from);
    if (!found) return failure(std::move(found).error());
    const target& t = *found;
    if (!visited_.insert(t.qualified).second) return {};
    if (auto set = t.owner->sets.find(t.id); set != t.owner->sets.end()) {
      for (const auto& member : set->second.members) {
        if (auto reached = reach(member, t.owner, in_quotes(t.qualified)); !reached) return reached;
      }
      return {};
    }
    apply(*t.owner, t.owner->permissions.at(t.id));
    return {};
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
  void add_entries(command_table& table, const std::string& id) const {
    if (entries_.empty()) return;  // a capability for no origin grants nothing
    auto& list = table[id];
    for (const auto& e : entries_) {
      if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
    }
  }

  const capability& cap_;
  std::map<std::string, const area*> areas_;
  std::vector<entry> entries_;  // one per origin of the capability
  std::set<std::string> visited_;
  resolution out_;
};

}  // namespace

outcome<resolution> resolve(const std::vector<area>& areas, const capability& cap) {
  resolver r(cap);
  if (auto added = r.add_areas(areas); !added) return failure(std::move(added).error());
  if (auto checked = r.check_sets(); !checked) return failure(std::move(checked).error());
  return r.run();
}

}  // namespace resolve_permissions
