#include "tests/fuzz/page_calls.hh"

#include <filesystem>
#include <optional>
#include <utility>

#include "native/config.hh"
#include "native/src/lib/generated.hh"
#include "native/src/lib/lib.hh"
#include "shell/opener/platform.hh"
#include "tests/fuzz/fuzz_check.hh"
#include "tests/unit/fake_engine.hh"

namespace fuzz {
namespace {

namespace fs = std::filesystem;
using shell::json;

// The program's scope: a URL reaches the system only when no program is named and it begins
// with one of the four allowed forms (and holds no NUL, which the system would cut at).
bool in_scope(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.starts_with(prefix)) return url.find('\0') == std::string_view::npos;
  return false;
}

class checking_system final : public shell::opener::system_interface {
 public:
  // Counts calls, not items: three items revealed in one folder add one.
  std::size_t calls = 0;

  void open_url(std::string_view url, shell::opener::completion done) override {
    FUZZ_CHECK(in_scope(url), "out of scope URL reached the system: " + std::string(url));
    ++calls;
    done({});
  }
  void open_path(const fs::path& path, shell::opener::completion done) override {
    // The condition is constant, so getting here aborts and the completion below never runs.
    FUZZ_CHECK(false, "open_path is not granted, yet reached the system: " + path.string());
    done({});
  }
  void reveal(const fs::path& folder, const std::vector<fs::path>& items,
              shell::opener::completion done) override {
    FUZZ_CHECK(!items.empty(), "a folder window with nothing selected: " + folder.string());
    FUZZ_CHECK(folder.is_absolute(), "relative folder " + folder.string());
    for (const fs::path& item : items) {
      FUZZ_CHECK(item.is_absolute() && item.has_filename(), "item " + item.string());
      // With the folder "/t/a", the item "/t/a/b/two.txt" fails, because its parent is "/t/a/b".
      FUZZ_CHECK(item.parent_path() == folder,
                 "item " + item.string() + " is not directly in " + folder.string());
      // Normal form is judged on the text alone: "/t/a/../c.txt" fails because it normalizes to
      // "/t/c.txt", but a path through a symbolic link passes unresolved.
      FUZZ_CHECK(item == item.lexically_normal(), "item not normal: " + item.string());
      std::error_code ec;
      // With an error code, exists() returns false instead of throwing, so a file system error
      // also ends as a failed property that names the item.
      FUZZ_CHECK(fs::exists(item, ec), "item does not exist: " + item.string());
    }
    ++calls;
    done({});
  }
};

// The program's own configuration and package, as its start-up builds them.
shell::context program_context() {
  shell::context ctx;
  ctx.config = movra::app_configuration();
  auto package = movra::package_information();
  // Must come before the dereference below, which is undefined when there is no value.
  FUZZ_CHECK(package.has_value(), "the program's package information does not read");
  ctx.package = std::move(*package);
  ctx.assets = movra::generated::assets;
  ctx.acl = movra::generated::acl;
  return ctx;
}

}  // namespace

// The stand-in back end with one window "main" and one screen.
std::unique_ptr<testing_support::fake_engine> program_engine() {
  auto engine = std::make_unique<testing_support::fake_engine>();
  shell::monitor_info screen;
  screen.name = "screen";
  screen.bounds = {0, 0, 1920, 1080};
  screen.work_area = {0, 0, 1920, 1050};
  engine->screens.push_back(screen);
  engine->primary = 0;
  engine->window_screen["main"] = 0;
  engine->cursor = std::pair(10.0, 20.0);
  shell::window_state state;
  state.title = "Movra";
  state.inner = {100, 50, 1200, 820};
  // Read as position then size, this leaves a frame of 10 at the left, right and bottom and 40 at
  // the top: 1200 + 20 = 1220 and 820 + 50 = 870.
  state.outer = {90, 10, 1220, 870};
  state.visible = state.focused = true;
  FUZZ_CHECK(engine->add_window("main", state).has_value(), "the window main does not open");
  return engine;
}

// The two plain pointers own nothing. Their objects are moved into the builder, so app is kept
// beside them for as long as they are used.
struct page_calls::parts {
  checking_system* system = nullptr;
  testing_support::fake_engine* engine = nullptr;
  std::unique_ptr<shell::application> app;
};

page_calls::page_calls() : parts_(std::make_unique<parts>()) {
  auto system = std::make_unique<checking_system>();
  // Taken before the move below, which leaves the unique_ptr null; the same holds for the engine.
  parts_->system = system.get();
  shell::builder builder;
  builder.plugin(shell::opener::init({.link_click_forwarding = true}, std::move(system)));
  builder.invoke_handler(movra::dispatch_command);
  auto engine = program_engine();
  parts_->engine = engine.get();
  shell::context ctx = program_context();
  // Every known folder, under a folder of its own.
  ctx.folders = [](shell::known_folder f) -> std::optional<fs::path> {
    // Each enum value gets a path of its own, so value 3 gives "/home/fuzz/folders/3"; nothing is
    // created on disk here.
    return fs::path("/home/fuzz/folders") / std::to_string(static_cast<int>(f));
  };
  auto app = builder.build(std::move(ctx), std::move(engine));
  FUZZ_CHECK(app.has_value(), "the application does not build");
  parts_->app = std::move(*app);
}

// Defined here because the header only declares parts, and unique_ptr needs the complete type to
// delete it.
page_calls::~page_calls() = default;

std::size_t page_calls::opened() const {
  return parts_->system->calls;
}

reply page_calls::send(std::string_view origin, std::string_view window, std::string_view body) {
  const std::string url = std::string(origin) + "/index.html";
  const std::vector<std::string> replies = parts_->engine->call(window, origin, url, body);
  // Also guards replies[0] below against an empty list.
  FUZZ_CHECK(replies.size() == 1, std::to_string(replies.size()) + " replies to one message");
  // What reaches a page's push handler must be a JSON object (the stand-in parses each push).
  for (const auto& [label, push] : parts_->engine->pushes)
    FUZZ_CHECK(push.is_object(), "push is not a JSON object: " + push.dump());
  // Emptied so that the next call checks only its own pushes.
  parts_->engine->pushes.clear();
  // With exceptions off, unreadable text gives a discarded value, which the next check catches.
  json doc = json::parse(replies[0], nullptr, false);
  FUZZ_CHECK(!doc.is_discarded() && doc.is_object() && doc.size() == 2,
             "unreadable reply: " + replies[0]);
  auto ok = doc.find("ok");
  FUZZ_CHECK(ok != doc.end() && ok->is_boolean(), "reply without \"ok\": " + replies[0]);
  const bool success = ok->get<bool>();
  // Together with the size of two, this fixes the shape: {"ok":true,"error":"x"} fails because
  // "value" is absent.
  auto value = doc.find(success ? "value" : "error");
  FUZZ_CHECK(value != doc.end(), "reply without its value: " + replies[0]);
  // An exception that escaped a command is a fault of the command, whatever the input.
  FUZZ_CHECK(success || !value->is_string() ||
                 !value->get_ref<const std::string&>().starts_with("internal error"),
             "for " + std::string(body.substr(0, 2000)) + ": " + replies[0]);
  return {success, std::move(*value)};
}

std::vector<std::string> page_calls::post(std::string_view window, std::string_view text) {
  auto back = std::make_unique<testing_support::recording_route>();
  // Copies the pointer, not the list, before the route is moved away, so texts recorded later are
  // still seen at the return.
  auto texts = back->texts;
  parts_->engine->bridge().take_post(window, std::string(text), std::move(back));
  // Has to run before the list is read, or replies from work still pending would be missed.
  parts_->engine->settle();
  parts_->engine->pushes.clear();
  return *texts;
}

const std::vector<std::string>& known_commands() {
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> out;
    // Granted identifiers come first, in table order, so a new grant shifts the index of each
    // extra name below.
    for (const shell::acl_command& c : movra::generated::acl.grants) out.emplace_back(c.identifier);
    for (const char* extra : {"greet", "foo", "plugin:opener|open_path", "plugin:window|set_title",
                              "plugin:menu|new", "plugin:Window|title", "plugin:app|app_hide"})
      out.emplace_back(extra);
    return out;
  }();
  return commands;
}

}  // namespace fuzz
