/*
 * Puts a program together from its context, plug-ins and engine, opens its windows, and routes
 * what the engine reports. build() hands the pieces to the application, whose constructor
 * registers it as the engine's host; run() then opens the configured windows and enters the event
 * loop. Page calls come in through on_call, which checks permission before choosing between the
 * settings, the app's handler and a plug-in. The first window that is not incognito fills claim_,
 * main_options_ and settings_; without one they stay empty, so code that uses them tests them
 * first.
 */
#include "shell/core/application.hh"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "shell/core/bridge/protocol.hh"
#include "shell/core/disk_space.hh"
#include "shell/core/native_events.hh"
#include "shell/core/window_place.hh"

namespace shell {
// The default handler drops the request unanswered; its reply_handle then answers when on_call
// destroys the request.
builder::builder() : handler_([](command_request&&) {}) {}

builder& builder::plugin(std::unique_ptr<shell::plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

builder& builder::invoke_handler(command_handler handler) {
  handler_ = std::move(handler);
  return *this;
}

// Uses up the builder: the plug-ins and the handler are moved out. A null engine is refused before
// that, so the builder is then still intact. The page services go in front of the added plug-ins,
// and on_call takes the first plug-in with a matching area, so a service wins over an added
// plug-in of the same area.
result<std::unique_ptr<application>> builder::build(shell::context ctx,
                                                    std::unique_ptr<engine_base> engine) {
  if (!engine) return fail(errc::startup, "no web engine back end");
  auto services = make_page_services(ctx);
  for (auto& p : plugins_) services.push_back(std::move(p));
  plugins_.clear();
  // The constructor is private and open to builder as a friend, which std::make_unique is not.
  std::unique_ptr<application> app(
      new application(std::move(ctx), std::move(services), std::move(handler_), std::move(engine)));
  return app;
}

application::application(shell::context ctx, std::vector<std::unique_ptr<shell::plugin>> plugins,
                         command_handler handler, std::unique_ptr<engine_base> engine)
    : ctx_(std::move(ctx)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      engine_(std::move(engine)) {
  // Done in the body, when all members are initialised, since the engine calls back into this
  // object.
  engine_->set_host(this);
}

result<int> application::run() {
  const std::string& id = ctx_.config.identifier;
  for (const window_record& w : ctx_.config.windows) {
    if (!w.create) continue;
    webview_options options;
    options.record = &w;
    auto data = ctx_.folders(known_folder::local_data);
    auto cache = ctx_.folders(known_folder::cache);
    if (!data || !cache) return fail(errc::platform, "no local application-data folder");
    // A window's own data_directory replaces the whole path, identifier included; the cache folder
    // always ends in the identifier.
    options.data_dir = w.data_directory ? std::filesystem::path(*w.data_directory) : *data / id;
    options.cache_dir = *cache / id;
    // Before the profile is claimed or the engine opens the folder: on a full disk the engine
    // would drop what it cannot write back.
    if (!w.incognito) {
      auto room =
          check_profile_space(options.data_dir, profile_space_needed, platform_file_system());
      if (!room) return unexpected<error>(std::move(room).error());
      auto claimed = claim_profile(options.data_dir);
      if (!claimed) return unexpected<error>(std::move(claimed).error());
      // Leaves the loop but still reaches engine_->run(). settings_ is null at this point, so the
      // background step is skipped.
      if (!*claimed) break;  // the holder shows its windows; this program opens none
    }
    // The page APIs (the core's first, then each plug-in's), then the plug-ins' own scripts.
    if (ctx_.config.global_page_api) {
      options.page_scripts.push_back(core_page_api_script);
      for (const auto& p : plugins_)
        for (std::string_view s : p->page_api_scripts()) options.page_scripts.push_back(s);
    }
    // These are added whether or not global_page_api is set.
    for (const auto& p : plugins_)
      for (std::string_view s : p->init_scripts()) options.page_scripts.push_back(s);
    options.icon = ctx_.default_window_icon;
    // Must come after the folders, scripts and icon are set, because main_options_ copies them for
    // the settings window, and before open_window, which needs the place and zoom.
    if (!w.incognito && !main_options_) take_preferences(options);
    if (auto r = engine_->open_window(options); !r) return unexpected<error>(std::move(r).error());
  }
  // A refusal here is only reported; the program runs on without background mode.
  if (settings_ && settings_->values().background) {
    if (auto on = engine_->set_background(true); !on)
      std::fprintf(stderr, "movra: not running in the background: %s\n",
                   on.error().message.c_str());
  }
  return engine_->run();
}

void application::take_preferences(webview_options& options) {
  main_options_ = options;
  loaded_preferences loaded = load_preferences(options.data_dir);
  if (loaded.damaged)
    std::fprintf(stderr, "movra: %s: %s; the defaults apply\n",
                 std::string(preferences_file).c_str(), loaded.damaged->c_str());
  // The saved place is fitted to the monitors present now, not applied as stored.
  if (loaded.values.window)
    options.place =
        fit_to_monitors(*loaded.values.window, engine_->monitors(), engine_->primary_monitor());
  options.zoom = loaded.values.zoom;
  // The program path stays empty when the program cannot find its own.
  platform::autostart_entry start{ctx_.config.identifier, "Movra", {}};
  if (auto program = platform::own_program_path()) start.program = *program;
  // Last, because `loaded` is moved from here and its values are read above.
  settings_ = std::make_unique<user_settings>(*engine_, std::move(loaded), options.record->label,
                                              std::move(start));
}

// Static because webview_options keeps only a pointer to the record, which must outlive the
// open_settings call.
const window_record& settings_window_record() {
  static const window_record record = [] {
    window_record r;
    r.label = "settings";
    r.title = "Movra Settings";
    r.url = "settings.html";
    r.width = 560;
    r.height = 640;
    r.center = true;
    r.drag_drop_enabled = false;
    r.background_color = 0x000000ffu;  // the loading page's
    return r;
  }();
  return record;
}

// Keeps at most one settings window: an open one is brought forward instead. Without main_options_
// there is no profile to open it with, so nothing happens.
void application::open_settings() {
  const window_record& record = settings_window_record();
  if (engine_->window(record.label)) return engine_->present_window(record.label);
  if (!main_options_) return;
  webview_options options = *main_options_;
  options.record = &record;
  // The settings window takes no saved place and opens at normal size, whatever the copied options
  // hold.
  options.place.reset();
  options.zoom = 1.0;
  if (auto r = engine_->open_window(options); !r)
    std::fprintf(stderr, "movra: cannot open the settings: %s\n", r.error().message.c_str());
}

void application::on_window_left(std::string_view window_label,
                                 const std::optional<window_place>& place) {
  if (settings_) settings_->window_left(window_label, place);
}

// Later calls return true at once. The new claim moves into claim_ only on success, so after an
// error or a handover claim_ stays null and the local object is released.
result<bool> application::claim_profile(const std::filesystem::path& folder) {
  if (claim_) return true;
  auto claim = std::make_unique<profile_claim>();
  auto claimed = claim->claim(folder, [this] { engine_->present_windows(); });
  if (!claimed) return unexpected<error>(std::move(claimed).error());
  if (*claimed == profile_claim::outcome::handed_over) return false;
  claim->on_lost([this] { engine_->close_windows(); });
  claim_ = std::move(claim);
  return true;
}

// A missing asset is already a 500 response from resolve_asset; the catch turns exceptions into
// one too, so they do not reach the engine.
asset_response application::serve(std::string_view path) {
  try {
    return resolve_asset(ctx_.assets, path);
  } catch (const std::exception& e) {
    asset_response r;
    r.status = 500;
    r.content_type = "text/plain";
    std::string_view what = e.what();
    r.body.assign(what.begin(), what.end());
    return r;
  }
}

void application::on_page_replaced(std::string_view window_label) {
  // The main window has gone (not only its page): the program ends with it, so the settings
  // window goes too.
  if (main_options_ && window_label == main_options_->record->label &&
      !engine_->window(window_label))
    engine_->close_windows();
  for (auto& p : plugins_) {
    // Caught per plug-in, so one failure does not keep the others from being told.
    try {
      p->page_replaced(window_label);
    } catch (...) {
      // A plug-in that fails to forget a page keeps its entries; the new page is unaffected.
    }
  }
}

void application::on_native_event(std::string_view window_label, std::string_view event,
                                  const json& payload) {
  const auto& windows = ctx_.config.windows;
  auto record = std::find_if(windows.begin(), windows.end(),
                             [&](const window_record& w) { return w.label == window_label; });
  // Only configured windows are searched; settings_window_record() is not among them.
  if (record == windows.end()) return;
  if (native_events::is_drag_event(event) && !record->drag_drop_enabled) return;
  for (auto& p : plugins_) {
    try {
      p->native_event(window_label, event, payload, *engine_);
    } catch (...) {
      // An event that fails to go out is lost; the window and its pages are unaffected.
    }
  }
}

namespace {

caller caller_of(const engine_base& engine, std::string_view window_label,
                 std::string_view frame_origin, std::string_view frame_url) {
  caller who;
  who.origin = engine.is_builtin(frame_origin) ? origin_class::builtin : origin_class::remote;
  who.url = frame_url;
  who.window = window_label;
  who.webview = window_label;
  return who;
}

}  // namespace

// Builds the caller exactly as on_call does, so both judge the same identity. A true answer admits
// no particular command; on_call still checks each one.
bool application::admits(std::string_view window_label, std::string_view frame_origin,
                         std::string_view frame_url) {
  return may_call_anything(ctx_.acl, caller_of(*engine_, window_label, frame_origin, frame_url));
}

void application::on_call(std::string_view window_label, std::string_view frame_origin,
                          std::string_view frame_url, result<bridge::message>&& msg,
                          reply_sink&& reply) {
  // Exactly one reply: every path below either hands `sink` to a reply_handle (which answers on
  // destruction at the latest) or calls it directly.
  auto once = std::make_shared<std::function<void(bool, json)>>(std::move(reply));
  // Copies of `sink` share `once`. The first call empties it before replying, so if a handler
  // answers and then throws, the catch below finds null and sends nothing.
  auto sink = [once](bool ok, json value) {
    if (auto r = std::exchange(*once, nullptr)) r(ok, std::move(value));
  };
  try {
    if (!msg) return sink(false, msg.error().message);

    auto verdict = check_permission(ctx_.acl, msg->cmd,
                                    caller_of(*engine_, window_label, frame_origin, frame_url));
    if (auto* refusal = std::get_if<std::string>(&verdict)) return sink(false, *refusal);
    auto& admitted = std::get<admitted_call>(verdict);

    if (admitted.own_command) {
      command_request req{msg->cmd, std::move(msg->args), reply_handle(msg->cmd, sink),
                          std::move(admitted.entries)};
      // The settings see the request first, by reference; only one they decline is moved on to the
      // app's handler.
      if (settings_ && settings_->handle(req)) return;
      handler_(std::move(req));
      return;
    }
    for (auto& p : plugins_) {
      if (p->area() != admitted.area) continue;
      // A copy, so `admitted` still carries its command when it is moved into the call.
      std::string command = admitted.command;
      plugin_call call{std::move(command), std::move(msg->args), reply_handle(msg->cmd, sink),
                       std::move(admitted), std::string(window_label)};
      p->handle(std::move(call), *engine_);
      return;
    }
    // Reached when the command is permitted but no plug-in serves its area.
    sink(false, not_found_text(msg->cmd));
  } catch (const std::exception& e) {
    // A reply_handle built before the throw has answered while unwinding; `sink` answers once.
    sink(false, std::string("internal error: ") + e.what());
  }
}

}  // namespace shell
