// The permission check, run against the tables that the build resolves from the shell's
// permission catalogue and the app's capability, and on a small hand-made table for the paths
// that the app's grant does not use (denials, remote origins, web view labels, command scopes).

#include "shell/core/acl.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace acl_test_tables {
extern const shell::acl_tables acl;
}

namespace {

using namespace std::string_view_literals;

// Catalogue files, as a list of string literals written by the build.
constexpr const char* catalogue_files[] = {
#include "acl_test_catalogue.inc"
};

// The commands that built-in pages in the window "main" may call: the default sets of the nine
// shell areas and of the opener.
const std::map<std::string, std::set<std::string>> granted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
};

struct identifier {
  std::string text;
  std::string area;  // empty for an identifier that names no catalogue command
  std::string command;
};

// Every command of the catalogue as a page names it: "plugin:" + area + "|" + command.
std::vector<identifier> catalogue_identifiers() {
  std::vector<identifier> out;
  for (const char* file : catalogue_files) {
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    const auto doc = nlohmann::json::parse(in);
    std::string area = doc.at("key");
    if (area.starts_with("core:")) area.erase(0, 5);
    for (const auto& command : doc.at("commands")) {
      out.push_back({"plugin:" + area + "|" + command.get<std::string>(), area, command});
    }
  }
  return out;
}

bool is_granted(const identifier& id) {
  const auto area = granted.find(id.area);
  return area != granted.end() && area->second.count(id.command) > 0;
}

shell::caller make_caller(shell::origin_class origin, std::string url, std::string window) {
  shell::caller who;
  who.origin = origin;
  who.url = std::move(url);
  who.webview = window;
  who.window = std::move(window);
  return who;
}

std::string refusal(std::string_view id) {
  return "Command " + std::string(id) + " not allowed by ACL";
}

TEST(AclTables, CatalogueAndGrantHaveTheExpectedSize) {
  const auto ids = catalogue_identifiers();
  EXPECT_EQ(ids.size(), 166u);
  std::size_t expected = 0;
  for (const auto& [area, commands] : granted) expected += commands.size();
  EXPECT_EQ(expected, 94u);
  EXPECT_EQ(acl_test_tables::acl.grants.size(), 94u);
  EXPECT_TRUE(acl_test_tables::acl.denials.empty());
  EXPECT_TRUE(acl_test_tables::acl.command_scopes.empty());
  EXPECT_FALSE(acl_test_tables::acl.own_commands_have_permissions);
  // Every granted command exists in the catalogue, so a typo above cannot hide a missing grant.
  for (const auto& [area, commands] : granted) {
    for (const auto& command : commands) {
      const std::string text = "plugin:" + area + "|" + command;
      EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [&](auto& id) { return id.text == text; }))
          << text;
    }
  }
}

// Every catalogue command, and names that are close to real ones, from each kind of page.
TEST(AclCheck, EveryCommandFromEveryKindOfPage) {
  struct page {
    const char* what;
    shell::caller who;
    bool grants;  // the granted shell and opener commands are admitted
    bool own;     // the app's own commands are admitted
  };
  const page pages[] = {
      {"built-in page in main",
       make_caller(shell::origin_class::builtin, "http://shell.localhost/index.html", "main"), true,
       true},
      {"built-in page in other",
       make_caller(shell::origin_class::builtin, "http://shell.localhost/index.html", "other"),
       false, true},
      {"built-in page in mainx",
       make_caller(shell::origin_class::builtin, "http://shell.localhost/index.html", "mainx"),
       false, true},
      {"remote chat page in main",
       make_caller(shell::origin_class::remote, "https://chat.example/chat.html", "main"), false,
       false},
  };

  std::vector<identifier> ids = catalogue_identifiers();
  for (const char* odd : {"plugin:Window|title", "plugin:window|Title", "plugin:window|",
                          "plugin:|title", "plugin:window", "plugin:opener|open-url",
                          "plugin:window|title|x", "plugin:window|title "}) {
    ids.push_back({odd, "", ""});
  }
  // Bare names, including one that only looks like a shell command: without the exact prefix it
  // is a name of the app's own, which built-in pages may call (the app then answers "not found").
  const std::set<std::string> own = {"greet", "foo", "Greet", "Plugin:window|title"};
  for (const auto& name : own) ids.push_back({name, "", ""});

  std::size_t admitted_total = 0;
  for (const auto& p : pages) {
    for (const auto& id : ids) {
      SCOPED_TRACE(std::string(p.what) + ": " + id.text);
      const bool is_own = own.count(id.text) > 0;
      const bool expect_admit = is_own ? p.own : (p.grants && is_granted(id));
      const auto verdict = shell::check_permission(acl_test_tables::acl, id.text, p.who);
      if (!expect_admit) {
        ASSERT_TRUE(std::holds_alternative<std::string>(verdict));
        EXPECT_EQ(std::get<std::string>(verdict), refusal(id.text));
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<shell::admitted_call>(verdict))
          << std::get<std::string>(verdict);
      const auto& call = std::get<shell::admitted_call>(verdict);
      ++admitted_total;
      if (is_own) {
        EXPECT_TRUE(call.own_command);
        EXPECT_EQ(call.command, id.text);
        EXPECT_TRUE(call.area.empty());
        EXPECT_TRUE(call.entries.empty());
        EXPECT_TRUE(call.allow.empty() && call.deny.empty());
        continue;
      }
      EXPECT_FALSE(call.own_command);
      EXPECT_EQ(call.area, id.area);
      EXPECT_EQ(call.command, id.command);
      ASSERT_EQ(call.entries.size(), 1u);
      const shell::grant_entry& e = *call.entries[0];
      EXPECT_EQ(e.origin, shell::origin_class::builtin);
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_EQ(e.windows[0], "main");
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope.has_value());
      EXPECT_TRUE(call.deny.empty());
      EXPECT_EQ(call.allow.size(), id.area == "opener" ? 4u : 0u);
    }
  }
  // 94 grants and the own names in main; the own names alone in the two other windows.
  EXPECT_EQ(admitted_total, 94u + 3 * own.size());
}

TEST(AclCheck, AdmittedOpenerCallCarriesTheAreaScopeInOrder) {
  const auto who =
      make_caller(shell::origin_class::builtin, "http://shell.localhost/index.html", "main");
  for (const char* id : {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}) {
    SCOPED_TRACE(id);
    const auto verdict = shell::check_permission(acl_test_tables::acl, id, who);
    ASSERT_TRUE(std::holds_alternative<shell::admitted_call>(verdict));
    const auto& call = std::get<shell::admitted_call>(verdict);
    EXPECT_TRUE(call.deny.empty());
    std::vector<std::string_view> urls;
    for (const auto* entry : call.allow) {
      ASSERT_TRUE(entry->url.has_value());
      EXPECT_FALSE(entry->path.has_value());
      EXPECT_TRUE(std::holds_alternative<std::monostate>(entry->app));
      urls.push_back(*entry->url);
    }
    EXPECT_EQ(urls, (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
  }
}

TEST(AclWildcard, WholeStringMatch) {
  struct row {
    std::string_view pattern, text;
    bool match;
  };
  const row rows[] = {
      {"*", "", true},
      {"*", "https://a.example/x?y#z", true},
      {"", "", true},
      {"", "a", false},
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a*", "ba", false},
      {"*a", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "a-b-c", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcb", false},
      {"ab*ba", "aba", false},  // head and tail must not share characters
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"a**b", "ab", true},
      {"main", "main", true},
      {"main", "Main", false},
      {"Main", "main", false},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"mailto:*", "mailto:", true},
      {"https://*", "HTTPS://chat.example/", false},
      {"https://*", "https:/", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(shell::wildcard_match(r.pattern, r.text), r.match)
        << '"' << r.pattern << "\" vs \"" << r.text << '"';
  }
  // Many stars against a long near-miss: finishes at once (no backtracking blow-up).
  EXPECT_FALSE(shell::wildcard_match("*a*a*a*a*a*a*a*a*b", std::string(100000, 'a')));
}

// A hand-made table with what the app's grant lacks: a denial, a remote origin, a web view
// pattern, command scopes named by entries, and permissions declared for own commands.
namespace custom {

constexpr std::string_view any[] = {"*"};
constexpr std::string_view main_window[] = {"main"};
constexpr std::string_view secret_window[] = {"secret"};
constexpr std::string_view docs_webview[] = {"docs"};

constexpr shell::scope_entry cmd_allow[] = {{"https://one.example/*"sv, std::nullopt, true}};
constexpr shell::scope_entry cmd_deny[] = {{"https://one.example/private*"sv, std::nullopt, {}}};
constexpr shell::scope_entry area_allow[] = {{"https://two.example/*"sv, std::nullopt, {}}};
constexpr shell::scope_entry area_deny[] = {{"https://two.example/private*"sv, std::nullopt, {}}};

constexpr shell::grant_entry greet_entries[] = {
    {shell::origin_class::remote, "https://chat.example/*"sv, main_window, {}, std::nullopt}};
constexpr shell::grant_entry open_entries[] = {
    {shell::origin_class::builtin, {}, main_window, {}, "links"sv},
    {shell::origin_class::builtin, {}, {}, docs_webview, "links"sv},
};
constexpr shell::grant_entry title_entries[] = {
    {shell::origin_class::builtin, {}, any, {}, std::nullopt}};
constexpr shell::grant_entry title_denials[] = {
    {shell::origin_class::builtin, {}, secret_window, {}, std::nullopt}};

constexpr shell::acl_command grants[] = {
    {"greet", greet_entries},
    {"plugin:opener|open_url", open_entries},
    {"plugin:window|title", title_entries},
};
constexpr shell::acl_command denials[] = {{"plugin:window|title", title_denials}};
constexpr shell::scope area_scopes[] = {{"opener", area_allow, area_deny}};
constexpr shell::scope command_scopes[] = {{"links", cmd_allow, cmd_deny}};

constexpr shell::acl_tables tables{grants, denials, area_scopes, command_scopes, true};

}  // namespace custom

TEST(AclCheck, DenialsRemoteOriginsWebviewsAndCommandScopes) {
  using shell::origin_class;
  auto check = [](std::string_view id, origin_class origin, std::string url, std::string window,
                  std::string webview) {
    shell::caller who = make_caller(origin, std::move(url), std::move(window));
    who.webview = std::move(webview);
    return shell::check_permission(custom::tables, id, who);
  };
  auto refused = [](const auto& verdict, std::string_view id) {
    return std::holds_alternative<std::string>(verdict) &&
           std::get<std::string>(verdict) == refusal(id);
  };

  // Own commands go through the tables when the app declares permissions for them.
  EXPECT_TRUE(
      refused(check("greet", origin_class::builtin, "http://shell/", "main", "main"), "greet"));
  const auto remote_greet =
      check("greet", origin_class::remote, "https://chat.example/chat.html", "main", "main");
  ASSERT_TRUE(std::holds_alternative<shell::admitted_call>(remote_greet));
  EXPECT_TRUE(std::get<shell::admitted_call>(remote_greet).own_command);
  EXPECT_EQ(std::get<shell::admitted_call>(remote_greet).entries.size(), 1u);
  EXPECT_TRUE(refused(
      check("greet", origin_class::remote, "https://evil.example/chat.html", "main", "main"),
      "greet"));

  // The denial wins where it matches, and only there.
  EXPECT_TRUE(refused(check("plugin:window|title", origin_class::builtin, "", "secret", "secret"),
                      "plugin:window|title"));
  EXPECT_TRUE(std::holds_alternative<shell::admitted_call>(
      check("plugin:window|title", origin_class::builtin, "", "anything", "anything")));

  // A web view pattern admits on its own; both entries name one command scope, gathered once,
  // ahead of the area scope.
  const auto both = check("plugin:opener|open_url", origin_class::builtin, "", "main", "docs");
  ASSERT_TRUE(std::holds_alternative<shell::admitted_call>(both));
  const auto& call = std::get<shell::admitted_call>(both);
  EXPECT_EQ(call.entries.size(), 2u);
  EXPECT_EQ(call.allow, (std::vector<const shell::scope_entry*>{&custom::cmd_allow[0],
                                                                &custom::area_allow[0]}));
  EXPECT_EQ(call.deny,
            (std::vector<const shell::scope_entry*>{&custom::cmd_deny[0], &custom::area_deny[0]}));

  const auto webview_only =
      check("plugin:opener|open_url", origin_class::builtin, "", "side", "docs");
  ASSERT_TRUE(std::holds_alternative<shell::admitted_call>(webview_only));
  EXPECT_EQ(std::get<shell::admitted_call>(webview_only).entries,
            (std::vector<const shell::grant_entry*>{&custom::open_entries[1]}));
  EXPECT_TRUE(refused(check("plugin:opener|open_url", origin_class::builtin, "", "side", "side"),
                      "plugin:opener|open_url"));
}

}  // namespace
