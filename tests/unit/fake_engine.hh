// A stand-in back end for the core's tests: windows are records of state that the tests set, and
// what the core asks of the back end (pushes, toggles) is recorded.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/engine.hh"
#include "tests/fake_threads.hh"

namespace testing_support {

// A way back to a document that keeps what it is sent.
struct recording_route final : shell::bridge::route {
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
  bool live = true;
  void send(std::string text) override { texts->push_back(std::move(text)); }
  bool alive() const override { return live; }
};

class fake_engine final : public shell::engine_base {
 public:
  // The loop's thread and the worker are the test's to drive (fake_threads.hh).
  explicit fake_engine(std::shared_ptr<fake_ui_thread> ui = std::make_shared<fake_ui_thread>(),
                       std::shared_ptr<fake_worker> work = std::make_shared<fake_worker>())
      : engine_base(ui, work), ui(std::move(ui)), work(std::move(work)) {}

  std::shared_ptr<fake_ui_thread> ui;
  std::shared_ptr<fake_worker> work;
  std::map<std::string, shell::window_state, std::less<>> windows;  // label -> state
  std::vector<shell::monitor_info> screens;
  std::optional<std::size_t> primary;
  std::map<std::string, std::size_t, std::less<>> window_screen;  // window label -> screens index
  std::optional<std::pair<double, double>> cursor;
  std::vector<std::pair<std::string, nlohmann::json>> pushes;  // window label, parsed message
  std::vector<std::string> toggled;                            // "maximize:main", "devtools:main"
  std::vector<std::pair<std::string, shell::unread_change>> unread_shown;  // window label, change
  std::map<std::string, double, std::less<>> zoom;                         // window label -> zoom
  std::vector<shell::site_permission_entry> stored_answers;
  int data_cleared = 0;
  shell::background_support tray{true, ""};
  bool background_on = false;
  std::vector<std::string> presented;
  std::map<std::string, shell::window_place, std::less<>> places;
  bool devtools_enabled = true;

  // Sends one call in the one-call form, as a document of `origin` at `url` in the window would,
  // through the bridge's own entry; lets the worker and the loop run until nothing is left to do,
  // and returns the reply documents that came back.
  std::vector<std::string> call(std::string_view window, std::string_view origin,
                                std::string_view url, std::string_view body) {
    auto back = std::make_shared<recording_route>();
    bridge().take_message({std::string(window), std::string(origin), std::string(url)},
                          std::make_shared<shell::bridge::utf8_text>("7\n" + std::string(body)),
                          back);
    settle();
    std::vector<std::string> replies;
    for (const std::string& text : *back->texts)
      replies.push_back(text.starts_with("7\n") ? text.substr(2) : "not an answer: " + text);
    return replies;
  }
  // Runs the worker's jobs and the loop's until neither has any.
  void settle() {
    while (work->run() + ui->drain() > 0) {
    }
  }

  // Opens a window through the core, as the application would.
  shell::result<void> add_window(const std::string& label, shell::window_state state = {},
                                 std::string title = "Movra") {
    shell::window_record record;
    record.label = label;
    record.title = std::move(title);
    shell::webview_options options;
    options.record = &record;
    windows[label] = std::move(state);
    return open_window(options);
  }
  shell::window_base* window_named(std::string_view label) const { return find(label); }
  // Closes a window as its close button would.
  void close_window(std::string_view label) {
    if (shell::window_base* w = find(label)) window_closed(*w);
  }

  std::string_view builtin_scheme() const override { return "app"; }
  std::string_view builtin_host() const override { return "localhost"; }

 protected:
  shell::result<void> open_window_impl(const shell::webview_options& options) override {
    auto adopted = adopt_window(std::make_unique<shell::window_base>(options.record->label));
    if (!adopted) return shell::unexpected<shell::error>(std::move(adopted).error());
    return {};
  }
  int run_impl() override { return 0; }
  void quit_impl() override {}
  void present_windows_impl() override {}
  void close_windows_impl() override {
    for (shell::window_base* w : open_windows()) window_closed(*w);
  }
  shell::window_state window_impl(shell::window_base& w) override { return windows[w.label()]; }
  std::vector<shell::monitor_info> monitors_impl() override { return screens; }
  std::optional<shell::monitor_info> primary_monitor_impl() override {
    if (!primary) return std::nullopt;
    return screens.at(*primary);
  }
  std::optional<shell::monitor_info> monitor_of_impl(shell::window_base& w) override {
    auto it = window_screen.find(w.label());
    if (it == window_screen.end()) return std::nullopt;
    return screens.at(it->second);
  }
  std::optional<std::pair<double, double>> cursor_position_impl() override { return cursor; }
  shell::result<void> toggle_maximize_impl(shell::window_base& w) override {
    toggled.push_back("maximize:" + w.label());
    return {};
  }
  shell::result<void> toggle_devtools_impl(shell::window_base& w) override {
    if (!devtools_enabled)
      return shell::fail(shell::errc::not_allowed,
                         "developer tools are not enabled for this window");
    toggled.push_back("devtools:" + w.label());
    return {};
  }
  void push_to_pages_impl(shell::window_base& w, std::string_view message) override {
    pushes.emplace_back(w.label(), nlohmann::json::parse(message));
  }
  void show_unread_impl(shell::window_base& w, const shell::unread_change& change) override {
    unread_shown.emplace_back(w.label(), change);
  }
  shell::result<void> set_zoom_impl(shell::window_base& w, double z) override {
    zoom[w.label()] = z;
    return {};
  }
  void site_permissions_impl(
      shell::done_fn<std::vector<shell::site_permission_entry>> done) override {
    done(stored_answers);
  }
  void forget_site_permission_impl(const std::string& origin, const std::string& permission,
                                   shell::done_fn<void> done) override {
    std::erase_if(stored_answers, [&](const shell::site_permission_entry& e) {
      return e.origin == origin && e.permission == permission;
    });
    done({});
  }
  void clear_site_data_impl(shell::done_fn<void> done) override {
    ++data_cleared;
    done({});
  }
  shell::background_support background_impl() override { return tray; }
  shell::result<void> set_background_impl(bool on) override {
    if (on && !tray.available) return shell::fail(shell::errc::platform, tray.reason);
    background_on = on;
    return {};
  }
  void present_window_impl(shell::window_base& w) override { presented.push_back(w.label()); }
  std::optional<shell::window_place> place_impl(shell::window_base& w) override {
    auto it = places.find(w.label());
    if (it == places.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace testing_support
