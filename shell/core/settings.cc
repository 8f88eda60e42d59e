#include "shell/core/settings.hh"

#include <cstdio>
#include <memory>
#include <utility>

#include "shell/core/call_args.hh"

namespace shell {
namespace {

using json = nlohmann::json;

const char* answer_name(site_answer a) {
  return a == site_answer::allow ? "allow" : "block";
}

// A reply handle that a completion handler (a std::function, so copyable) can hold.
using shared_reply = std::shared_ptr<reply_handle>;

}  // namespace

user_settings::user_settings(engine_base& engine, loaded_preferences loaded,
                             std::string main_window, platform::autostart_entry autostart)
    : engine_(engine),
      loaded_(std::move(loaded)),
      main_window_(std::move(main_window)),
      autostart_(std::move(autostart)) {}

json user_settings::settings_view() {
  json view = loaded_.values.settings();
  const background_support tray = engine_.background();
  view["background_available"] = tray.available;
  view["background_reason"] = tray.reason;
  const platform::autostart_state start = platform::read_autostart(autostart_);
  view["autostart"] = start.on;
  view["autostart_reason"] = start.reason;
  view["zoom_steps"] = zoom_steps;
  view["damaged"] = loaded_.damaged ? json(*loaded_.damaged) : json(nullptr);
  return view;
}

result<void> user_settings::save() {
  if (!loaded_.file)
    return fail(errc::platform,
                "the settings are kept for this run only: preferences.json could not be read or "
                "moved aside");
  return save_preferences(*loaded_.file, loaded_.values);
}

result<void> user_settings::apply(std::string_view name, const json& value) {
  preferences changed = loaded_.values;
  if (auto checked = changed.set(name, value); !checked) return checked;
  if (name == "background") {
    if (auto on = engine_.set_background(changed.background); !on) return on;
  } else if (name == "autostart") {
    if (auto written = platform::write_autostart(autostart_, changed.autostart); !written)
      return written;
  } else if (name == "zoom") {
    if (auto zoomed = engine_.set_zoom(main_window_, changed.zoom); !zoomed) return zoomed;
  }
  loaded_.values = std::move(changed);
  return save();
}

bool user_settings::handle(command_request& request) {
  const std::string& name = request.name;
  call_args args(name, request.body);
  if (name == "settings_get") {
    request.reply.resolve(settings_view());
  } else if (name == "settings_set") {
    auto setting = args.string("name");
    if (!setting) {
      request.reply.reject(setting.error().message);
      return true;
    }
    if (auto applied = apply(*setting, args.value("value")); !applied)
      request.reply.reject(applied.error().message);
    else
      request.reply.resolve(settings_view());
  } else if (name == "site_permissions_list") {
    auto reply = std::make_shared<reply_handle>(std::move(request.reply));
    engine_.site_permissions([reply](result<std::vector<site_permission_entry>> entries) {
      if (!entries) return reply->reject(entries.error().message);
      json list = json::array();
      for (const auto& e : *entries)
        list.push_back({{"origin", e.origin},
                        {"permission", e.permission},
                        {"answer", answer_name(e.answer)}});
      reply->resolve(std::move(list));
    });
  } else if (name == "site_permission_forget") {
    auto origin = args.string("origin");
    auto permission = args.string("permission");
    if (!origin || !permission) {
      request.reply.reject((!origin ? origin.error() : permission.error()).message);
      return true;
    }
    if (!site_permissions::valid_origin(*origin)) {
      request.reply.reject("not a site: " + *origin);
      return true;
    }
    if (!site_permissions::valid_permission(*permission)) {
      request.reply.reject("not a permission: " + *permission);
      return true;
    }
    auto reply = std::make_shared<reply_handle>(std::move(request.reply));
    engine_.forget_site_permission(*origin, *permission, [reply](const result<void>& done) {
      if (!done) return reply->reject(done.error().message);
      reply->resolve(nullptr);
    });
  } else if (name == "clear_site_data") {
    auto reply = std::make_shared<reply_handle>(std::move(request.reply));
    engine_.clear_site_data([reply](const result<void>& done) {
      if (!done) return reply->reject(done.error().message);
      reply->resolve(nullptr);
    });
  } else {
    return false;
  }
  return true;
}

void user_settings::window_left(std::string_view label, const std::optional<window_place>& place) {
  if (label != main_window_ || !place || place == loaded_.values.window) return;
  loaded_.values.window = *place;
  if (auto saved = save(); !saved && loaded_.file)
    std::fprintf(stderr, "movra: %s\n", saved.error().message.c_str());
}

}  // namespace shell
