#include "tests/fuzz/page_calls.hh"

#include <filesystem>
#include <utility>

#include "native/src/lib/generated.hh"
#include "native/src/lib/lib.hh"
#include "shell/opener/platform.hh"
#include "tests/fuzz/fuzz_check.hh"

namespace fuzz {
namespace {

namespace fs = std::filesystem;
using shell::json;

class stub_engine final : public shell::engine_base {
 public:
  stub_engine() {
    shell::monitor_info screen;
    screen.name = "screen";
    screen.bounds = {0, 0, 1920, 1080};
    screen.work_area = {0, 0, 1920, 1050};
    screens_.push_back(screen);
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
  shell::window_state window_impl(shell::window_base&) override {
    shell::window_state state;
    state.title = "Movra";
    state.inner = {100, 50, 1200, 820};
    state.outer = {90, 10, 1220, 870};
    state.visible = state.focused = true;
    return state;
  }
  std::vector<shell::monitor_info> monitors_impl() override { return screens_; }
  std::optional<shell::monitor_info> primary_monitor_impl() override { return screens_[0]; }
  std::optional<shell::monitor_info> monitor_of_impl(shell::window_base&) override {
    return screens_[0];
  }
  std::optional<std::pair<double, double>> cursor_position_impl() override {
    return std::pair(10.0, 20.0);
  }
  shell::result<void> toggle_maximize_impl(shell::window_base&) override { return {}; }
  shell::result<void> toggle_devtools_impl(shell::window_base&) override { return {}; }
  void push_to_pages_impl(shell::window_base&, std::string_view message) override {
    // What reaches a page's push handler must be a JSON document.
    json doc = json::parse(message, nullptr, false);
    FUZZ_CHECK(!doc.is_discarded() && doc.is_object(), "push is not a JSON object");
  }
  std::optional<fs::path> known_folder_impl(shell::known_folder folder) override {
    return fs::path("/home/fuzz/folders") / std::to_string(static_cast<int>(folder));
  }

 private:
  std::vector<shell::monitor_info> screens_;
};

// The program's scope: a URL reaches the system only when no program is named and it begins
// with one of the four allowed forms (and holds no NUL, which the system would cut at).
bool in_scope(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return url.find('\0') == std::string_view::npos;
  return false;
}

class checking_system final : public shell::opener::system_interface {
 public:
  std::size_t calls = 0;

  void open_url(std::string_view url, shell::opener::completion done) override {
    FUZZ_CHECK(in_scope(url), "out of scope URL reached the system: " + std::string(url));
    ++calls;
    done({});
  }
  void open_path(const fs::path& path, shell::opener::completion done) override {
    FUZZ_CHECK(false, "open_path is not granted, yet reached the system: " + path.string());
    done({});
  }
  void reveal(const fs::path& folder, const std::vector<fs::path>& items,
              shell::opener::completion done) override {
    FUZZ_CHECK(!items.empty(), "a folder window with nothing selected: " + folder.string());
    FUZZ_CHECK(folder.is_absolute(), "relative folder " + folder.string());
    for (const fs::path& item : items) {
      FUZZ_CHECK(item.is_absolute() && item.has_filename(), "item " + item.string());
      FUZZ_CHECK(item.parent_path() == folder,
                 "item " + item.string() + " is not directly in " + folder.string());
      FUZZ_CHECK(item == item.lexically_normal(), "item not normal: " + item.string());
      std::error_code ec;
      FUZZ_CHECK(fs::exists(item, ec), "item does not exist: " + item.string());
    }
    ++calls;
    done({});
  }
};

shell::context program_context() {
  shell::context ctx;
  ctx.config.product_name = "Movra";
  ctx.config.version = "0.1.0";
  ctx.config.identifier = "com.orvane.movra";
  shell::window_record main;
  main.label = "main";
  main.title = "Movra";
  ctx.config.windows.push_back(main);
  ctx.package.name = "Movra";
  ctx.package.version.minor = 1;
  ctx.assets = movra::generated::assets;
  ctx.acl = movra::generated::acl;
  return ctx;
}

}  // namespace

struct page_calls::parts {
  checking_system* system = nullptr;
  std::unique_ptr<shell::application> app;
};

page_calls::page_calls() : parts_(std::make_unique<parts>()) {
  auto system = std::make_unique<checking_system>();
  parts_->system = system.get();
  shell::builder builder;
  builder.plugin(shell::opener::init({.link_click_forwarding = true}, std::move(system)));
  builder.invoke_handler(movra::dispatch_command);
  auto engine = std::make_unique<stub_engine>();
  shell::window_record main;
  main.label = "main";
  shell::webview_options options;
  options.record = &main;
  FUZZ_CHECK(engine->open_window(options).has_value(), "the window main does not open");
  auto app = builder.build(program_context(), std::move(engine));
  FUZZ_CHECK(app.has_value(), "the application does not build");
  parts_->app = std::move(*app);
}

page_calls::~page_calls() = default;

std::size_t page_calls::opened() const {
  return parts_->system->calls;
}

reply page_calls::send(std::string_view origin, std::string_view window, std::string_view body) {
  std::vector<std::string> replies;
  const std::string url = std::string(origin) + "/index.html";
  parts_->app->on_message(window, origin, url, body,
                          [&](std::string text) { replies.push_back(std::move(text)); });
  FUZZ_CHECK(replies.size() == 1, std::to_string(replies.size()) + " replies to one message");
  json doc = json::parse(replies[0], nullptr, false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object() && doc.size() == 2,
             "unreadable reply: " + replies[0]);
  auto ok = doc.find("ok");
  FUZZ_CHECK(ok != doc.end() && ok->is_boolean(), "reply without \"ok\": " + replies[0]);
  const bool success = ok->get<bool>();
  auto value = doc.find(success ? "value" : "error");
  FUZZ_CHECK(value != doc.end(), "reply without its value: " + replies[0]);
  // An exception that escaped a command is a fault of the command, whatever the input.
  FUZZ_CHECK(success || !value->is_string() ||
                 !value->get_ref<const std::string&>().starts_with("internal error"),
             "for " + std::string(body.substr(0, 2000)) + ": " + replies[0]);
  return {success, std::move(*value)};
}

const std::vector<std::string>& known_commands() {
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> out;
    for (const shell::acl_command& c : movra::generated::acl.grants) out.emplace_back(c.identifier);
    for (const char* extra : {"greet", "foo", "plugin:opener|open_path", "plugin:window|set_title",
                              "plugin:menu|new", "plugin:Window|title", "plugin:app|app_hide"})
      out.emplace_back(extra);
    return out;
  }();
  return commands;
}

}  // namespace fuzz
