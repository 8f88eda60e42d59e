// The settings page's commands. They are the app's own commands (no area prefix), so the
// permission check admits them from built-in pages only; the chat page gets
// "Command <name> not allowed by ACL".
//   settings_get                          -> the settings, what is available and why not
//   settings_set {name, value}            -> the settings after the change; a bad name or value
//                                            is an error and nothing is stored
//   site_permissions_list                 -> [{origin, permission, answer: "allow" | "block"}]
//   site_permission_forget {origin, permission} -> null; the site's next request asks again
//   clear_site_data                       -> null, once the engine has deleted the profile's web
//                                            data and the windows' start pages load again
// Each setting applies at once and is kept in the preferences (preferences.hh).
#pragma once

#include <optional>
#include <string>

#include "shell/core/engine.hh"
#include "shell/core/invoke.hh"
#include "shell/core/preferences.hh"
#include "shell/platform/autostart.hh"

namespace shell {

class user_settings {
 public:
  // `main_window`: the label of the window whose place and zoom are kept.
  user_settings(engine_base& engine, loaded_preferences loaded, std::string main_window,
                platform::autostart_entry autostart);

  const preferences& values() const { return loaded_.values; }
  const std::string& main_window() const { return main_window_; }

  // Takes the call when it names one of the commands above; false (and the request untouched)
  // otherwise.
  bool handle(command_request& request);
  // The main window is being closed or hidden at `place`: kept for the next start.
  void window_left(std::string_view label, const std::optional<window_place>& place);

 private:
  nlohmann::json settings_view();
  result<void> apply(std::string_view name, const nlohmann::json& value);
  result<void> save();

  engine_base& engine_;
  loaded_preferences loaded_;
  std::string main_window_;
  platform::autostart_entry autostart_;
};

}  // namespace shell
